/*
 * Keeps the settings as a map in memory and writes the whole map to its file after every change.
 * The constructor reads the file as printed GVariant text of type a{sv`}`. A file that cannot be
 * used is set aside, or the store falls back to memory only. save prints the map again and
 * replaces the file through a temporary one, and synchronize retries a write that failed. One
 * process-wide store is made lazily behind its own mutex, and each instance guards its map with
 * lock_.
 */
#include "NSUserDefaults.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/SetAside.h"

namespace {

GVariant* toVariant(const NSPropertyListValue& value) {
    struct Visitor {
        GVariant* operator()(bool b) const { return g_variant_new_boolean(b); }
        GVariant* operator()(int64_t i) const { return g_variant_new_int64(i); }
        GVariant* operator()(double d) const { return g_variant_new_double(d); }
        GVariant* operator()(const std::string& s) const {
            // Text that is not UTF-8 is kept as bytes.
            if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr) ||
                s.find('\0') != std::string::npos) {
                // A NUL also sends text to bytes, since a GVariant string cannot hold one;
                // fromVariant turns the byte array back into text.
                return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1);
            }
            return g_variant_new_string(s.c_str());
        }
    };
    return std::visit(Visitor{}, value);
}

// Only the four kinds that toVariant writes are read. Any other value type gives none, and load
// then drops that key.
std::optional<NSPropertyListValue> fromVariant(GVariant* v) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return bool(g_variant_get_boolean(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return int64_t(g_variant_get_int64(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) return g_variant_get_double(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
        return std::string(g_variant_get_string(v, nullptr));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) {
        gsize size = 0;
        const void* data = g_variant_get_fixed_array(v, &size, 1);
        return std::string(static_cast<const char*>(data), size);
    }
    return std::nullopt;
}

// A write goes to a hidden file beside the store, named after it with six random letters or
// digits and a suffix of its own, and is renamed over the store. A write cut short leaves that
// file; nothing else has such a name.
const char kTemporarySuffix[] = ".saving";

// For "/d/settings" the template is "/d/.settings.XXXXXX.saving"; g_mkstemp_full fills in the six
// X's.
std::string temporaryTemplate(const std::filesystem::path& file) {
    return (file.parent_path() / ("." + file.filename().string() + ".XXXXXX" + kTemporarySuffix))
        .string();
}

// Matches only names of exactly that shape, so other hidden files beside the store, or names with
// punctuation in the six places, are left alone.
bool isTemporaryFileOf(const std::string& name, const std::string& store) {
    const std::string prefix = "." + store + ".", suffix = kTemporarySuffix;
    if (name.size() != prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    return std::all_of(name.begin() + long(prefix.size()), name.end() - long(suffix.size()),
                       [](char c) { return g_ascii_isalnum(c); });
}

// Replaces the file's content with `text` through a temporary file: a crash leaves one or the
// other whole. Empty on success, else why it failed.
std::string replaceContents(const std::filesystem::path& file, const std::string& text) {
    std::string temporary = temporaryTemplate(file);
    // The file is created with mode 0600 and opened write-only. The X's in temporary are
    // overwritten in place with the name actually made.
    int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return g_strerror(errno);
    int why = 0;
    // write may take only part of the text or be interrupted, so the loop goes on from done until
    // everything is written or a real error stops it.
    for (size_t done = 0; done < text.size() && !why;) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n >= 0) {
            done += size_t(n);
        } else if (errno != EINTR) {
            why = errno;
        }
    }
    // The data is synced before the rename, so the store's name never points at data that is still
    // only cached. The first error wins over later ones.
    if (!why && fsync(fd) != 0) why = errno;
    if (close(fd) != 0 && !why) why = errno;
    if (!why && g_rename(temporary.c_str(), file.c_str()) != 0) why = errno;
    if (!why) return "";
    // On any failure the temporary file is removed and the store keeps its old content.
    g_unlink(temporary.c_str());
    return g_strerror(why);
}

// Errors that say nothing about the file itself: it may read at the next start.
bool isPassing(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR ||
           error == EIO || error == EAGAIN;
}

void removeStaleTemporaryFiles(const std::filesystem::path& file) {
    std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
    std::string store = file.filename().string();
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        const auto& path = it->path();
        struct stat st;
        // lstat does not follow links, and only regular files owned by this user are removed. A
        // link, or someone else's file with a matching name, stays.
        if (!isTemporaryFileOf(path.filename().string(), store) || lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode) && st.st_uid == geteuid()) g_unlink(path.c_str());
    }
}

std::mutex standardLock;
std::shared_ptr<NSUserDefaults>& standardStore() {
    // The pointer is never freed, so the store can still be reached during process exit.
    static auto* store = new std::shared_ptr<NSUserDefaults>;
    return *store;
}

}  // namespace

std::filesystem::path NSUserDefaults::defaultFile() {
    return platformDataDirectory() / "settings";
}

std::shared_ptr<NSUserDefaults> NSUserDefaults::standardUserDefaults() {
    std::lock_guard guard(standardLock);
    auto& store = standardStore();
    // The store is made on first use and shared after that; the first caller pays for reading the
    // file.
    if (!store) store = std::make_shared<NSUserDefaults>(defaultFile());
    return store;
}

void NSUserDefaults::resetStandardUserDefaults(const std::filesystem::path& file) {
    std::lock_guard guard(standardLock);
    // Callers still holding the previous store keep using it and its file.
    standardStore() = std::make_shared<NSUserDefaults>(file);
}

NSUserDefaults::NSUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    load();
}

void NSUserDefaults::load() {
    // Leftover temporary files are removed first, whatever then happens to the store file itself.
    removeStaleTemporaryFiles(file_);
    // Opened without blocking: a named pipe in the file's place must not hold the start.
    int fd;
    do {
        fd = open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A missing file means a fresh store: it starts empty, and the first write creates the
        // file.
        if (errno == ENOENT) return;
        if (isPassing(errno)) {
            keepInMemory(g_strerror(errno));
        } else {
            setAside(g_strerror(errno));
        }
        return;
    }
    std::string contents;
    int why = 0;
    bool regular = true;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        why = errno;
    } else if (!S_ISREG(st.st_mode)) {
        regular = false;
    } else {
        char buffer[16384];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                contents.append(buffer, size_t(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                why = errno;
                break;
            }
        }
    }
    close(fd);
    if (!regular || why) {
        std::string fault = regular ? g_strerror(why) : "not a regular file";
        if (isPassing(why)) {
            keepInMemory(fault);
        } else {
            setAside(fault);
        }
        return;
    }

    g_autoptr(GVariant) root = nullptr;
    g_autoptr(GError) error = nullptr;
    const char* text = contents.data();
    // The text is parsed only when the whole content is valid UTF-8. Otherwise root stays null
    // with no GError, and the fault reads "not text".
    if (g_utf8_validate(text, static_cast<gssize>(contents.size()), nullptr)) {
        root =
            g_variant_parse(G_VARIANT_TYPE_VARDICT, text, text + contents.size(), nullptr, &error);
    }
    if (!root) {
        setAside(error ? error->message : "not text");
        return;
    }
    GVariantIter iter;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, root);
    // "&s" borrows the key from root, which outlives the loop. "v" hands over a reference to the
    // value, which owned releases each round.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        g_autoptr(GVariant) owned = value;
        // Keys whose value has another type are skipped, and a repeated key keeps its last value.
        if (auto decoded = fromVariant(owned)) values_.insert_or_assign(key, std::move(*decoded));
    }
}

void NSUserDefaults::setAside(const std::string& fault) {
    // Only a file that could not be moved aside puts the store in memory. Once the file is moved,
    // the store starts empty and later writes create a new file.
    inMemoryOnly_ = !platformSetAside(file_, "settings store", fault);
}

void NSUserDefaults::keepInMemory(const std::string& fault) {
    g_warning(
        "settings store %s cannot be read now (%s); left as it is, this run's settings are kept "
        "in memory only",
        file_.c_str(), fault.c_str());
    inMemoryOnly_ = true;
}

bool NSUserDefaults::save() {
    if (inMemoryOnly_) return false;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [key, value] : values_) {
        // toVariant returns a floating reference, which the builder takes over.
        g_variant_builder_add(&builder, "{sv}", key.c_str(), toVariant(value));
    }
    g_autoptr(GVariant) root = g_variant_ref_sink(g_variant_builder_end(&builder));
    // The text is printed with type annotations, so an int64 reads back as int64 rather than as an
    // integer of another width.
    g_autofree gchar* text = g_variant_print(root, TRUE);

    std::string dir = file_.parent_path().string();
    // Missing folders are made readable only by this user. A failure here shows up as the write's
    // own error.
    if (!dir.empty()) g_mkdir_with_parents(dir.c_str(), 0700);
    std::string fault = replaceContents(file_, text);
    unsaved_ = !fault.empty();
    if (unsaved_) g_warning("settings store %s not written: %s", file_.c_str(), fault.c_str());
    return !unsaved_;
}

bool NSUserDefaults::synchronize() {
    std::lock_guard guard(lock_);
    if (inMemoryOnly_) return false;
    // Nothing is written when the last write succeeded; otherwise the whole map is written again.
    return !unsaved_ || save();
}

std::optional<NSPropertyListValue> NSUserDefaults::valueForKey(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> NSUserDefaults::stringForKey(const std::string& key) const {
    // The value is looked up under the lock and converted on the copy after the lock is released.
    auto value = valueForKey(key);
    if (!value) return std::nullopt;
    return NSStringValue(*value);
}

int64_t NSUserDefaults::integerForKey(const std::string& key) const {
    auto value = valueForKey(key);
    return value ? NSIntegerValue(*value) : 0;
}

void NSUserDefaults::setValue(std::optional<NSPropertyListValue> value, const std::string& key) {
    std::lock_guard guard(lock_);
    if (value) {
        values_.insert_or_assign(key, std::move(*value));
    } else if (values_.erase(key) == 0) {
        return;
    }
    save();
}
