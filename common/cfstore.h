/*
 * cfstore.h - the gateway's configuration store.
 *
 * Every item is a value of raw bytes addressed by a 32-bit CSID: bit 31 marks a
 * status item, bits 16-30 the group, bits 0-15 the item. Numbers are stored as
 * native 32-bit integers, IPv4 addresses as 4 bytes in network order, MAC
 * addresses as 6 bytes, text with its length and no terminating NUL.
 *
 * The store is one file shared by all programs and their threads. Its path is
 * taken from the environment variable CFSTORE_PATH at each open_cfstore(),
 * else CFSTORE_DEFAULT_PATH. Every read and every write is atomic and a write
 * that returned 0 survives a crash or power loss.
 *
 * Usage: open a handle, do the reads and writes, close it. A handle belongs to
 * the thread that uses it; never use one handle from two threads at once, and
 * never use a handle opened before fork() in the child.
 *
 * No function throws or aborts. Failures other than an absent item print one
 * line on stderr starting "cfstore: " with the store's path and the reason;
 * values are never printed.
 */
#ifndef CFSTORE_H
#define CFSTORE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CFSTORE_API __attribute__((visibility("default")))
#else
#define CFSTORE_API
#endif

#define CFSTORE_DEFAULT_PATH "/var/lib/cfstore/cfstore.db"

/* read_cfstore() and cfstore_item_size(): the item does not exist. */
#define CFSTORE_ABSENT (-2)

/* write_cfstore() mode that, with null data and length 0, erases the item. */
#define CFSTORE_MODE_ERASE 256

/* Largest value a write accepts, in bytes. */
#define CFSTORE_MAX_VALUE (1024 * 1024)

/*
 * Opens a handle on the store. Callers pass two zeros; the arguments are
 * reserved. The file is created (mode 0600, and its directory with mode 0700
 * when only that last directory is missing) if it does not exist. A corrupt
 * or foreign file is reported and left untouched.
 * Returns a positive handle, or -1 when the store cannot be opened.
 */
CFSTORE_API int open_cfstore(int reserved1, int reserved2);

/*
 * Copies the first min(size, item length) bytes of item `csid` into `buf`.
 * No NUL is added: a text item fills `buf` with exactly its bytes, so callers
 * clear their buffer first. `mode` does not change what is copied (mode
 * 0x8000 with size 2 on a 4-byte item yields the item's first 2 bytes).
 * Returns:
 *   >= 0            the number of bytes copied (`size` when the item is longer);
 *   CFSTORE_ABSENT  (-2) the item does not exist; `buf` is untouched;
 *   -1              bad handle, negative size, null `buf` with size > 0, or a
 *                   store error; `buf` is untouched.
 */
CFSTORE_API int read_cfstore(int handle, unsigned int csid, void *buf, int size, int mode);

/*
 * Stores exactly `length` bytes from `data` as the value of item `csid`,
 * replacing any previous value (length 0 with non-null data stores an empty
 * value). With mode CFSTORE_MODE_ERASE (256), null `data` and length 0 the item
 * is erased instead; erasing an absent item succeeds.
 * Returns 0 on success, or -1 and nothing written for: bad handle, null data
 * (other than to erase), negative length, length over CFSTORE_MAX_VALUE,
 * read-only store, or a store error.
 */
CFSTORE_API int write_cfstore(int handle, unsigned int csid, const void *data, int length, int mode);

/*
 * Releases a handle. Returns 0, or -1 for a handle that is not open (never
 * opened, already closed, or opened by the parent of this process).
 */
CFSTORE_API int close_cfstore(int handle);

/* ---- Additions for tools (the cfstore command, factory settings) ---- */

/* Length in bytes of item `csid`; CFSTORE_ABSENT (-2) if it does not exist;
 * -1 for a bad handle or a store error. */
CFSTORE_API int cfstore_item_size(int handle, unsigned int csid);

/*
 * Calls `visit` for every item in ascending CSID order, all taken from one
 * consistent snapshot. `value` is valid only during the call. The callback
 * must not use the store and must not throw; a non-zero result stops the walk.
 * Returns 0 when every item was visited, 1 when the callback stopped the walk,
 * -1 for a bad handle, a null callback or a store error.
 */
typedef int (*cfstore_visit_fn)(unsigned int csid, const void *value, int length, void *ctx);
CFSTORE_API int cfstore_foreach(int handle, cfstore_visit_fn visit, void *ctx);

/* One write of a batch; `mode` as for write_cfstore (256 erases). */
struct cfstore_item {
    unsigned int csid;
    const void *data;
    int length;
    int mode;
};

/*
 * Applies `count` writes in order as one transaction: afterwards either all
 * of them are stored or none is. Each item is checked as write_cfstore()
 * checks its arguments before anything is written.
 * Returns 0, or -1 with nothing written.
 */
CFSTORE_API int cfstore_write_batch(int handle, const struct cfstore_item *items, int count);

#ifdef __cplusplus
}
#endif

#endif /* CFSTORE_H */
