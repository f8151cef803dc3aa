/*
 * Fetches a URL's body as text, synchronously, through one shared soup session that carries the
 * shared cookie jar, within time and size limits that tests can replace. A Deadline runs a timer
 * thread that cancels the fetch's GCancellable when the time is up. The send, the body read and
 * the close all use that cancellable, so a timeout ends whichever step is running. On failure the
 * result is empty and the reason goes to *error when given.
 */
#include "NSStringWithContentsOfURL.h"

#include <libsoup/soup.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "NSHTTPCookieStorage.h"

namespace {
std::mutex limitsLock;
PlainTextFetchLimits limits;

SoupSession* fetchSession() {
    // Set up in one go before its first request; after that only sends, which any thread may make.
    static SoupSession* session = [] {
        SoupSession* s = soup_session_new();
        soup_session_add_feature(
            s, SOUP_SESSION_FEATURE(NSHTTPCookieStorage::sharedHTTPCookieStorage()->jar()));
        return s;
    }();
    return session;
}

// Cancels a fetch that is still running when its time is up. The fetch may block the thread that
// runs the main loop, so the timer keeps a thread of its own.
class Deadline {
  public:
    Deadline(std::chrono::steady_clock::time_point at, GCancellable* cancellable)
        : cancellable_(G_CANCELLABLE(g_object_ref(cancellable))), thread_([this, at] {
              std::unique_lock guard(lock_);
              // With the predicate, this is false only when the time has passed and done_ is still
              // unset.
              if (!ended_.wait_until(guard, at, [this] { return done_; })) {
                  passed_ = true;
                  g_cancellable_cancel(cancellable_);
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard guard(lock_);
            // Set under the lock so that the waiting thread cannot miss it; after the join, no
            // cancel can happen.
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool passed() {
        std::lock_guard guard(lock_);
        return passed_;
    }

  private:
    GCancellable* cancellable_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    bool passed_ = false;
    std::thread thread_;
};

PlainTextFetchLimits currentLimits() {
    std::lock_guard guard(limitsLock);
    // Each fetch takes a copy, so a change applies to the next fetch only.
    return limits;
}

// Reads the body up to `maxBytes`; more than that is a failure and reading stops there.
bool readBody(GInputStream* stream, size_t maxBytes, GCancellable* cancellable, std::string& text,
              std::string& why) {
    char buffer[8192];
    for (;;) {
        // Reads at most one byte past the limit, to tell "exactly max" from "more": with a limit
        // of 10 and 10 bytes held, room is 1, and one more byte makes 11, which fails.
        size_t room = maxBytes + 1 - text.size();
        g_autoptr(GError) failure = nullptr;
        gssize got = g_input_stream_read(stream, buffer, std::min(sizeof buffer, room), cancellable,
                                         &failure);
        if (got < 0) {
            why = failure->message;
            return false;
        }
        // Zero bytes means the end of the stream.
        if (got == 0) return true;
        text.append(buffer, size_t(got));
        if (text.size() > maxBytes) {
            why = "the body is larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
    }
}
}  // namespace

void setPlainTextFetchLimitsForTesting(PlainTextFetchLimits replacement) {
    std::lock_guard guard(limitsLock);
    limits = replacement;
}

std::optional<std::string> NSStringWithContentsOfURL(const NSURL& url, std::string* error) {
    const auto started = std::chrono::steady_clock::now();
    const PlainTextFetchLimits bounds = currentLimits();
    SoupSession* session = fetchSession();
    g_autoptr(SoupMessage) message =
        soup_message_new(SOUP_METHOD_GET, url.absoluteString().c_str());
    if (!message) {
        if (error) *error = "not an HTTP URL";
        return std::nullopt;
    }
    g_autoptr(GCancellable) cancellable = g_cancellable_new();
    std::optional<std::string> text;
    std::string why;
    {
        // Time is counted from the start of the call. The block's end destroys the deadline and
        // joins its thread.
        Deadline deadline(started + bounds.deadline, cancellable);
        g_autoptr(GError) failure = nullptr;
        g_autoptr(GInputStream) stream = soup_session_send(session, message, cancellable, &failure);
        unsigned status = soup_message_get_status(message);
        // Zero when there is no Content-Length, so only an announced size is checked before
        // reading.
        goffset announced =
            soup_message_headers_get_content_length(soup_message_get_response_headers(message));
        std::string body;
        if (!stream) {
            why = failure ? failure->message : "no answer";
        } else if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
            why = "HTTP status " + std::to_string(status);
        } else if (announced > 0 && size_t(announced) > bounds.maxBodyBytes) {
            why = "the body is larger than " + std::to_string(bounds.maxBodyBytes) + " bytes";
        } else if (readBody(stream, bounds.maxBodyBytes, cancellable, body, why)) {
            text = std::move(body);
        }
        // Takes precedence, so a cancel caused by the deadline is reported as a timeout, and a
        // body finished just as time ran out is dropped.
        if (deadline.passed()) {
            why = "no answer within " + std::to_string(bounds.deadline.count()) + " ms";
            text.reset();
        }
        if (stream) {
            // Closing a stream whose body is not all read would read the rest first.
            if (!text) g_cancellable_cancel(cancellable);
            g_input_stream_close(stream, cancellable, nullptr);
        }
    }
    // On success *error is left untouched.
    if (!text && error) *error = why;
    return text;
}
