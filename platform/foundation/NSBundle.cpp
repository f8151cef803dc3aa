/*
 * Reads a bundle's Info.gvariant once, at construction, into a GVariant that the bundle owns and
 * releases when it is destroyed, and answers lookups by walking that value. step() moves one level
 * into a dictionary by key, or into any container by decimal index; unbox() strips variant boxes.
 * Each of these hands back a new reference that the caller must release. The main bundle is made
 * lazily under bundleLock from the directory of /proc/self/exe, or from the current directory when
 * that link cannot be read, and setMainBundle replaces it.
 */
#include "NSBundle.h"

#include <gio/gio.h>

#include <cctype>
#include <cerrno>
#include <mutex>

GVariant* NSReadVariantFile(const std::filesystem::path& file) {
    g_autofree gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return nullptr;
    g_autoptr(GError) error = nullptr;
    // A parsed value is not floating: the caller takes this one reference.
    GVariant* value = g_variant_parse(nullptr, contents, contents + length, nullptr, &error);
    // A failed parse always sets `error`, so its message can be read whenever `value` is null.
    if (!value) g_warning("%s is malformed: %s", file.c_str(), error->message);
    return value;
}

namespace {
std::mutex bundleLock;
std::shared_ptr<NSBundle>& mainBundleSlot() {
    // Allocated once and never deleted, so the slot is not destroyed at program exit.
    static auto* slot = new std::shared_ptr<NSBundle>;
    return *slot;
}

// Unwraps variant boxes; takes `value` and returns a reference of its own.
GVariant* unbox(GVariant* value) {
    // Each turn takes the inner value's reference and lets `box` drop the outer one; for example,
    // a string boxed twice unwraps in two turns.
    while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        g_autoptr(GVariant) box = value;
        value = g_variant_get_variant(box);
    }
    return value;
}

// Steps into a variant box, a dictionary entry or an array element.
GVariant* step(GVariant* container, const std::string& key) {
    // unbox takes over a reference, so one is added first. `inner` is released when the function
    // returns, while the lookup and the child come back with references of their own.
    g_autoptr(GVariant) inner = unbox(g_variant_ref(container));
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARDICT))
        return g_variant_lookup_value(inner, key.c_str(), nullptr);
    // Only all-digit keys index: "02" picks child 2, while "" and "-1" never match. A dictionary
    // that is not a{sv} is still a container, so an index picks one of its entries.
    if (g_variant_is_container(inner) && !key.empty() &&
        key.find_first_not_of("0123456789") == std::string::npos) {
        gsize index = std::stoul(key);
        // An index past the end, such as "3" in a two-element array, gives none.
        if (index < g_variant_n_children(inner)) return g_variant_get_child_value(inner, index);
    }
    return nullptr;
}
}  // namespace

NSBundle::NSBundle(std::filesystem::path path) : path_(std::move(path)) {
    // Stays null when the file is missing or malformed; every lookup then answers none.
    info_ = NSReadVariantFile(path_ / "Info.gvariant");
}

NSBundle::~NSBundle() {
    if (info_) g_variant_unref(info_);
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::filesystem::path& path) {
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<NSBundle>(new NSBundle(path));
}

std::shared_ptr<NSBundle> NSBundle::mainBundle() {
    std::lock_guard guard(bundleLock);
    auto& slot = mainBundleSlot();
    if (!slot) {
        std::error_code error;
        // With an error_code this call does not throw.
        auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
        slot = std::shared_ptr<NSBundle>(
            new NSBundle(error ? std::filesystem::current_path() : exe.parent_path()));
    }
    return slot;
}

void NSBundle::setMainBundle(std::shared_ptr<NSBundle> bundle) {
    std::lock_guard guard(bundleLock);
    mainBundleSlot() = std::move(bundle);
}

std::optional<NSPropertyListValue> NSBundle::objectForInfoDictionaryKey(
    const std::string& key) const {
    if (!info_) return std::nullopt;
    GVariant* found = step(info_, key);
    if (!found) return std::nullopt;
    g_autoptr(GVariant) value = unbox(found);
    // Stays empty for any other type, such as unsigned integers, arrays or dictionaries.
    std::optional<NSPropertyListValue> result;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        result = std::string(g_variant_get_string(value, nullptr));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        result = bool(g_variant_get_boolean(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
        result = int64_t(g_variant_get_int32(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) {
        result = int64_t(g_variant_get_int64(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
        result = g_variant_get_double(value);
    }
    return result;
}

std::optional<std::string> NSBundle::infoStringAtPath(
    std::initializer_list<std::string> path) const {
    if (!info_) return std::nullopt;
    // Holds a reference of its own, so that releasing each level in the loop stays balanced.
    g_autoptr(GVariant) at = g_variant_ref(info_);
    for (const std::string& key : path) {
        GVariant* next = step(at, key);
        if (!next) return std::nullopt;
        // Releases the current level before moving on; the reference from step() is kept.
        g_variant_unref(at);
        at = next;
    }
    // Ownership passes to unbox, and its result goes back into `at` for the autoptr to release.
    at = unbox(g_steal_pointer(&at));
    if (!g_variant_is_of_type(at, G_VARIANT_TYPE_STRING)) return std::nullopt;
    // The text is copied into the std::string before `at` is released.
    return g_variant_get_string(at, nullptr);
}

std::string NSBundle::bundleName() const {
    for (const char* key : {"CFBundleName", "CFBundleExecutable"}) {
        if (auto name = infoStringAtPath({key}); name && !name->empty()) return *name;
    }
    return program_invocation_short_name;
}

std::string NSBundle::bundleIdentifier() const {
    if (auto identifier = infoStringAtPath({"CFBundleIdentifier"});
        identifier && !identifier->empty())
        return *identifier;
    // Letters, digits, '_' and '-' only, and no digit first: a valid element of a bus name.
    std::string element;
    // For example, the name "3D Maze!" becomes "3D_Maze_", then "_3D_Maze_" because it starts with
    // a digit, giving "localhost._3D_Maze_". Each non-ASCII byte becomes '_'.
    for (char c : bundleName())
        element += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    if (element.empty() || std::isdigit(static_cast<unsigned char>(element[0])))
        element = "_" + element;
    return "localhost." + element;
}

std::string NSBundle::displayName() const {
    if (auto name = infoStringAtPath({"CFBundleDisplayName"}); name && !name->empty()) return *name;
    return bundleName();
}
