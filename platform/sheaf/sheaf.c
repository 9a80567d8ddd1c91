/* Stand-in for the platform's libsheaf (see sheaf.h). */
#include "sheaf.h"

static dll_node2_t *node_of(const dll_list2_t *l, void *rec)
{
    return (dll_node2_t *)((char *)rec + l->offset);
}

static void *record_of(const dll_list2_t *l, dll_node2_t *n)
{
    return (char *)n - l->offset;
}

int dll_init2(dll_list2_t *list, dll_cmp2_t cmp, size_t offset)
{
    if (!list || !cmp)
        return -1;
    list->head = list->tail = NULL;
    list->count = 0;
    list->cmp = cmp;
    list->offset = offset;
    return 0;
}

int dll__add2(dll_list2_t *list, void *record)
{
    if (!list || !record || !list->cmp)
        return -1;
    dll_node2_t *n = node_of(list, record);
    /* From the tail (earliest) towards the head: the new record goes in
     * front of the first record that is later than it, i.e. behind every
     * record earlier than or equal to it. */
    dll_node2_t *cur = list->tail;
    while (cur && list->cmp(record_of(list, cur), record) >= 0)
        cur = cur->prev;
    /* cur is the first record (from the tail) later than the new one, or
     * NULL: the new one sits between cur and cur->next. */
    dll_node2_t *after = cur ? cur->next : list->head;
    n->prev = cur;
    n->next = after;
    if (cur)
        cur->next = n;
    else
        list->head = n;
    if (after)
        after->prev = n;
    else
        list->tail = n;
    list->count++;
    return 0;
}

int dll_remove_node2(dll_list2_t *list, void *record)
{
    if (!list || !record)
        return -1;
    dll_node2_t *n = node_of(list, record);
    dll_node2_t *cur = list->head;
    while (cur && cur != n)
        cur = cur->next;
    if (!cur)
        return -1;
    if (n->prev)
        n->prev->next = n->next;
    else
        list->head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        list->tail = n->prev;
    n->next = n->prev = NULL;
    list->count--;
    return 0;
}

void *dll_last2(const dll_list2_t *list)
{
    return list && list->tail ? record_of(list, list->tail) : NULL;
}

void *dll_remove_last2(dll_list2_t *list)
{
    void *rec = dll_last2(list);
    if (rec)
        dll_remove_node2(list, rec);
    return rec;
}
