/*
 * sheaf.h - the sorted doubly linked lists plover imports from libsheaf.
 *
 * This directory holds a small stand-in with the same interface, so the
 * real library can replace it at link time. A list links records through a
 * dll_node2_t embedded in each record and keeps them in the order of the
 * list's comparison function: cmp(a, b) answers 0 when the two are equal,
 * -1 when b comes earlier than a, 1 otherwise. The list runs from the
 * latest record (head) to the earliest (tail), so dll_remove_last2() takes
 * the earliest one; a record goes behind the records equal to it.
 */
#ifndef PLATFORM_SHEAF_H
#define PLATFORM_SHEAF_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dll_node2 {
    struct dll_node2 *next; /* towards the tail (earlier records) */
    struct dll_node2 *prev;
} dll_node2_t;

typedef int (*dll_cmp2_t)(const void *a, const void *b);

typedef struct dll_list2 {
    dll_node2_t *head;
    dll_node2_t *tail;
    int count;
    dll_cmp2_t cmp;
    size_t offset; /* of the dll_node2_t inside a record */
} dll_list2_t;

/* Prepares an empty list; 0, or -1 for a null list or comparison. */
int dll_init2(dll_list2_t *list, dll_cmp2_t cmp, size_t offset);
/* Links record in order; 0, or -1 for a null argument. */
int dll__add2(dll_list2_t *list, void *record);
/* Unlinks record; 0, or -1 when it is not linked in list. */
int dll_remove_node2(dll_list2_t *list, void *record);
/* Unlinks and answers the tail record (the earliest), or NULL. */
void *dll_remove_last2(dll_list2_t *list);
/* The tail record without unlinking it, or NULL. */
void *dll_last2(const dll_list2_t *list);

#ifdef __cplusplus
}
#endif

#endif
