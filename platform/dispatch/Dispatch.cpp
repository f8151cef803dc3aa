/*
 * Runs dispatch queues on GLib and std::thread. The main queue feeds one custom GSource attached
 * to the default main context: async appends a block under a lock and marks the source ready, and
 * the source's dispatch callback runs the whole batch on the thread that runs that context. Each
 * serial queue shares a SerialState with at most one detached drainer thread, which is started
 * when a block arrives and none is draining, and which ends when it finds the deque empty.
 * dispatch_sync is built on async and waits on a condition variable that the wrapped block
 * signals.
 */
#include "Dispatch.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t attr,
                                                              dispatch_qos_class_t qos,
                                                              int relativePriority) {
    attr.qos = qos;
    attr.relativePriority = relativePriority;
    return attr;
}

dispatch_queue_attr_t dispatch_queue_attr_make_with_autorelease_frequency(
    dispatch_queue_attr_t attr, dispatch_autorelease_frequency_t frequency) {
    attr.autoreleaseFrequency = frequency;
    return attr;
}

namespace {

// A GSource holding a locked queue: posting pushes and makes the source ready; dispatching swaps
// the batch out and runs it in order. Unlike g_idle_add or g_main_context_invoke this keeps one
// order across every thread that posts.
struct MainSource {
    GSource source;
    std::mutex* lock;
    std::deque<dispatch_block_t>* pending;
};

// The batch is swapped out under the lock and run outside it, so a block may call async on this
// queue without deadlock; such blocks land in the now empty pending deque and run on the next
// dispatch, after the current batch.
gboolean mainSourceDispatch(GSource* source, GSourceFunc, gpointer) {
    auto* main = reinterpret_cast<MainSource*>(source);
    std::deque<dispatch_block_t> batch;
    {
        std::lock_guard guard(*main->lock);
        batch.swap(*main->pending);
        // Resetting the ready time under the same lock means an async that slips in right after
        // the swap sets it back to 0, so its block is not left waiting.
        g_source_set_ready_time(source, -1);
    }
    while (!batch.empty()) {
        dispatch_block_t block = std::move(batch.front());
        batch.pop_front();
        block();
    }
    return G_SOURCE_CONTINUE;
}

// Only dispatch is given, with no prepare or check, so the source becomes ready solely through the
// ready time that async sets.
GSourceFuncs mainSourceFuncs = {nullptr, nullptr, mainSourceDispatch, nullptr, nullptr, nullptr};

class MainQueue final : public DispatchQueue {
  public:
    MainQueue() : DispatchQueue("com.apple.main-thread", DISPATCH_QUEUE_SERIAL) {
        source_ = reinterpret_cast<MainSource*>(g_source_new(&mainSourceFuncs, sizeof(MainSource)));
        source_->lock = &lock_;
        source_->pending = &pending_;
        g_source_set_ready_time(&source_->source, -1);
        g_source_set_priority(&source_->source, G_PRIORITY_DEFAULT);
        g_source_set_name(&source_->source, "main dispatch queue");
        g_source_attach(&source_->source, g_main_context_default());
    }

    void async(dispatch_block_t block) override {
        std::lock_guard guard(lock_);
        pending_.push_back(std::move(block));
        // Ready time 0 makes the source ready on the next iteration, and the wakeup rouses a
        // context that is blocked in poll when the post comes from another thread.
        g_source_set_ready_time(&source_->source, 0);
        g_main_context_wakeup(g_main_context_default());
    }

  private:
    std::mutex lock_;
    std::deque<dispatch_block_t> pending_;
    MainSource* source_;
};

// Work of a serial queue; the thread that drains it holds it, so sent blocks outlive the queue.
struct SerialState {
    std::mutex lock;
    std::deque<dispatch_block_t> pending;
    // True while a drainer thread owns the deque; it is read and written only under lock.
    bool draining = false;
};

// The shared_ptr is taken by value, so the state outlives the queue while this thread runs.
// Clearing draining in the same locked section that found the deque empty means the next async
// sees false and starts a new thread, so no block is stranded.
void drain(std::shared_ptr<SerialState> state) {
    for (;;) {
        dispatch_block_t block;
        {
            std::lock_guard guard(state->lock);
            if (state->pending.empty()) {
                state->draining = false;
                return;
            }
            block = std::move(state->pending.front());
            state->pending.pop_front();
        }
        block();
    }
}

class SerialQueue final : public DispatchQueue {
  public:
    SerialQueue(std::string label, dispatch_queue_attr_t attributes)
        : DispatchQueue(std::move(label), attributes), state_(std::make_shared<SerialState>()) {}

    void async(dispatch_block_t block) override {
        std::lock_guard guard(state_->lock);
        state_->pending.push_back(std::move(block));
        if (!state_->draining) {
            state_->draining = true;
            // A thread is started only on a change from idle to busy. Three asyncs sent while a
            // drain is under way start none; one sent after it ends starts a fresh thread. A
            // queue's blocks may therefore run on different threads over time, but never two at
            // once.
            std::thread(drain, state_).detach();
        }
    }

  private:
    std::shared_ptr<SerialState> state_;
};

}  // namespace

dispatch_queue_t dispatch_get_main_queue() {
    // Made once and never destroyed: blocks may be sent to it until the process ends.
    static dispatch_queue_t* mainQueue = new dispatch_queue_t(std::make_shared<MainQueue>());
    return *mainQueue;
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
    return std::make_shared<SerialQueue>(label ? label : "", attr);
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
    queue->async(std::move(block));
}

// The wrapper refers to this frame's locals, which stay alive because the call does not return
// until finished is set.
void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block) {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    queue->async([&] {
        block();
        // finished is set under the lock that the waiter holds while testing it, so the notify
        // cannot fall between its test and its sleep.
        std::lock_guard guard(lock);
        finished = true;
        done.notify_one();
    });
    std::unique_lock wait(lock);
    done.wait(wait, [&] { return finished; });
}
