/*
 * Circular doubly linked list.  Every record of the monitor daemon (radios,
 * interfaces, stations, neighbours, event subscribers, timeouts) starts with
 * one of these links, so a record pointer and its link pointer are the same.
 * An empty list is a head that points to itself.
 */
#ifndef ARIX_DL_LIST_H
#define ARIX_DL_LIST_H

#include <stddef.h>
#include <stdlib.h>

typedef struct dl_list {
    struct dl_list *next;
    struct dl_list *prev;
} dl_list;

static inline void dl_list_init(dl_list *list)
{
    list->next = list;
    list->prev = list;
}

/* Inserts item right after list (at the front when list is the head). */
static inline void dl_list_add(dl_list *list, dl_list *item)
{
    item->next = list->next;
    item->prev = list;
    list->next->prev = item;
    list->next = item;
}

/* Inserts item before the head, that is, at the end of the list. */
static inline void dl_list_add_tail(dl_list *list, dl_list *item)
{
    dl_list_add(list->prev, item);
}

/* Unlinks item and clears its links, so a second delete is caught early. */
static inline void dl_list_del(dl_list *item)
{
    item->next->prev = item->prev;
    item->prev->next = item->next;
    item->next = NULL;
    item->prev = NULL;
}

static inline int dl_list_empty(const dl_list *list)
{
    return list->next == list;
}

static inline unsigned int dl_list_len(const dl_list *list)
{
    unsigned int count = 0;
    for (const dl_list *item = list->next; item != list; item = item->next)
        count++;
    return count;
}

/* The record that holds the link; records put their link first, but the
 * offset keeps the macro right for any placement. */
#define dl_list_entry(item, type, member) \
    ((type *)(void *)((char *)(item) - offsetof(type, member)))

#define dl_list_first(list, type, member) \
    (dl_list_empty(list) ? NULL : dl_list_entry((list)->next, type, member))

/* Walks the records of list; item may be unlinked and freed by the body
 * because the next record is fetched before the body runs. */
#define dl_list_for_each_safe(item, next_item, list, type, member)            \
    for (item = dl_list_entry((list)->next, type, member),                   \
         next_item = dl_list_entry(item->member.next, type, member);         \
         &item->member != (list);                                             \
         item = next_item, next_item = dl_list_entry(item->member.next, type, member))

#define dl_list_for_each(item, list, type, member)                            \
    for (item = dl_list_entry((list)->next, type, member);                   \
         &item->member != (list);                                             \
         item = dl_list_entry(item->member.next, type, member))

/* Unlinks and frees (free()) every record of list: for records that own
 * nothing else, such as a discovery pass's findings. */
#define dl_list_free_all(list, type, member)                                  \
    do {                                                                      \
        type *free_item_, *free_next_;                                        \
        dl_list_for_each_safe(free_item_, free_next_, list, type, member) {   \
            dl_list_del(&free_item_->member);                                 \
            free(free_item_);                                                 \
        }                                                                     \
    } while (0)

#endif
