// Dispatch queues: the main queue on the GLib main context, and serial background queues.
#pragma once

#include <functional>
#include <memory>
#include <string>

enum dispatch_qos_class_t {
    QOS_CLASS_USER_INTERACTIVE,
    QOS_CLASS_USER_INITIATED,
    QOS_CLASS_DEFAULT,
    QOS_CLASS_UTILITY,
    QOS_CLASS_BACKGROUND,
    QOS_CLASS_UNSPECIFIED,
};

enum dispatch_autorelease_frequency_t {
    DISPATCH_AUTORELEASE_FREQUENCY_INHERIT,
    DISPATCH_AUTORELEASE_FREQUENCY_WORK_ITEM,
    DISPATCH_AUTORELEASE_FREQUENCY_NEVER,
};

struct dispatch_queue_attr_t {
    bool concurrent = false;
    dispatch_qos_class_t qos = QOS_CLASS_UNSPECIFIED;
    int relativePriority = 0;
    dispatch_autorelease_frequency_t autoreleaseFrequency = DISPATCH_AUTORELEASE_FREQUENCY_INHERIT;
};

inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_SERIAL{};

dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t attr,
                                                              dispatch_qos_class_t qos,
                                                              int relativePriority);
dispatch_queue_attr_t dispatch_queue_attr_make_with_autorelease_frequency(
    dispatch_queue_attr_t attr, dispatch_autorelease_frequency_t frequency);

using dispatch_block_t = std::function<void()>;

class DispatchQueue {
  public:
    virtual ~DispatchQueue() = default;
    const std::string& label() const { return label_; }
    const dispatch_queue_attr_t& attributes() const { return attributes_; }
    virtual void async(dispatch_block_t block) = 0;

  protected:
    DispatchQueue(std::string label, dispatch_queue_attr_t attributes)
        : label_(std::move(label)), attributes_(attributes) {}

  private:
    std::string label_;
    dispatch_queue_attr_t attributes_;
};

using dispatch_queue_t = std::shared_ptr<DispatchQueue>;

// The queue of the main thread's GLib main context, strictly first in, first out.
dispatch_queue_t dispatch_get_main_queue();
// A serial queue: its blocks run one at a time, in the order sent, on a background thread. Blocks
// already sent run even when the last reference to the queue has gone.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
// Sends the block; it runs later, never inside this call.
void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
// Sends the block and waits until it has run. Never call it for the main queue from the main
// thread.
void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block);
