// rux_temporaries: the temporary files of this process, removed when an
// interrupt ends it.
//
// A writer that makes a temporary file records its name, in the descriptor
// of its folder, in a table of the process while the file exists: it
// reserves a slot first (which may take memory), records the name and
// creates the file inside a RUX_INTERRUPT_HOLD, and forgets the name once
// the file is renamed or removed. A program that calls
// rux_remove_temporaries_on_interrupt() then ends on SIGINT, SIGTERM or
// SIGHUP as the signal's default action ends it, but first removes every
// recorded file. The handler reads the table (atomic words, each slot
// guarded by a sequence count against a slot being reused while it reads),
// waits for the holds of other threads (a sleep on the monotonic clock, for
// a bounded time), removes names and raises the signal again: it takes no
// lock and allocates nothing, so it never waits on a lock its own thread
// was interrupted in, and the longest it waits is its bound.
#pragma once

#include <signal.h>
#include <stddef.h>

// A slot of the table for a name of up to `longest` bytes, or -1 when the
// table is full (1,048,576 slots: temporaries that exist at once) or the
// memory for a new part of it or for a long name cannot be had. A name of
// up to 47 bytes lives in the slot; a longer one (up to NAME_MAX) in memory
// the slot then keeps. A reservation takes a vacant slot without looking at
// the ones held, so filling the table costs per slot, not per slot held.
// Not for a signal handler: the first use of a part of the table allocates
// it.
int rux_temporary_reserve(size_t longest = 0);

// Where a reservation takes the memory of a new part of the table (256
// slots), ::operator new(bytes, std::nothrow) unless replaced; when it gives
// null, that reservation gives -1. A test puts a function here that gives
// null, to see a table that cannot grow; any other must give memory that
// ::operator delete frees.
extern void* (*rux_temporaries_chunk_memory)(size_t bytes);

// Records `name` in the folder `folder_fd` in `slot`: false (nothing
// recorded) when it is longer than the slot was reserved for. The
// handler removes it with unlinkat, so no path is looked up again; the
// descriptor stays open until the name is forgotten. Call it inside a
// RUX_INTERRUPT_HOLD, before the file is created, so that the handler never
// misses a file.
bool rux_temporary_record_at(int slot, int folder_fd, const char* name);

// The file of `slot` is gone (renamed or removed): its name is no longer
// recorded; the slot stays reserved. Nothing for -1.
void rux_temporary_forget(int slot);

// Forgets the name of `slot` and gives the slot back. Nothing for -1.
void rux_temporary_release(int slot);

// While it lives, SIGINT, SIGTERM and SIGHUP wait in this thread, and a
// handler running on another thread waits for it to end before it removes
// the recorded files: a file created and recorded inside, or a set of files
// renamed into place, is seen whole by an interrupt. Holds nest: one that a
// thread opens inside its own hold costs nothing, and only the outermost
// counts, so the handler acts as soon as that one ends. A handler waits for
// the holds of other threads for a bounded time (see
// rux_remove_temporaries_on_interrupt); past it, it removes what is recorded
// then, even while a hold is open. Once a handler runs, a thread that opens
// an outermost hold waits there for the process to end. Keep what runs
// inside short, and free of locks a handler's thread could hold (allocation
// included, where it can be avoided). Open and close a hold on one thread.
//
// A signal that reaches the holding thread all the same (code inside let it
// through) is kept until the outermost hold ends: every one of the three,
// not only the last. The hold's end takes the kept signals in the order they
// came, and the signal's action then decides, whatever it was meanwhile:
//  - this handler, or the default action: the recorded files are removed and
//    the signal ends the process, as the handler does outside a hold (the
//    default would end it too, with the files left); this holds even when
//    the mask the thread had before the hold blocks the signal. The first
//    such signal ends the process; the ones after it are not looked at.
//  - ignored: the signal is dropped, even if code sets another action for it
//    after the hold. A signal kept, ignored and then given back its default
//    or this handler inside the hold is acted on.
//  - a handler of the caller's own: once the hold has restored the thread's
//    mask, and unless a kept signal ended the process, the signal is sent to
//    the process again (in the order they came), under the action and masks
//    of then; the recorded files stay.
// A signal that comes while the hold blocks it is not kept: a thread that
// does not block it takes it (a handler there waits for the hold), or it
// waits in the kernel until the hold restores the mask and is delivered under
// the action of then (setting it to ignored meanwhile discards it).
class RUX_INTERRUPT_HOLD {
 public:
  RUX_INTERRUPT_HOLD();
  ~RUX_INTERRUPT_HOLD();
  RUX_INTERRUPT_HOLD(const RUX_INTERRUPT_HOLD&) = delete;
  RUX_INTERRUPT_HOLD& operator=(const RUX_INTERRUPT_HOLD&) = delete;
};

// Installs the handler for SIGINT, SIGTERM and SIGHUP: the recorded files
// are removed, then the signal ends the process with its default action
// (status 128 + the signal in a shell). A signal ignored when this is
// called stays ignored (a run under nohup keeps running on SIGHUP). The
// handler waits for the holds of other threads until `hold_wait_ms` have
// passed on the monotonic clock, and removes the files then. For programs;
// a library leaves its host's signals alone.
//
// A child made by fork() starts with no recorded file and without the
// holds of the parent's other threads (a hold its own thread was inside at
// the fork goes on until it ends there), so an interrupt of the child never
// removes the parent's files; a child interrupted before that reset, or
// one made by vfork(), which runs no at-fork handler and shares the
// parent's memory, ends with the signal's default action and removes
// nothing. posix_spawn() sets the handled signals to their default action
// in the child, so this handler never runs there.
void rux_remove_temporaries_on_interrupt(unsigned hold_wait_ms = 10000);
