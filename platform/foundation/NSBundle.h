// The app bundle: the folder of the executable, with its information dictionary "Info.gvariant"
// (a GVariant text dictionary) and its resources.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "PropertyList.h"

typedef struct _GVariant GVariant;

inline constexpr const char* kCFBundleVersionKey = "CFBundleVersion";

class NSBundle {
  public:
    static std::shared_ptr<NSBundle> mainBundle();
    // Makes the bundle in `path` the main bundle (tests bring their own).
    static void setMainBundle(std::shared_ptr<NSBundle> bundle);
    static std::shared_ptr<NSBundle> bundleWithPath(const std::filesystem::path& path);
    ~NSBundle();

    const std::filesystem::path& bundlePath() const { return path_; }
    std::filesystem::path pathForResource(const std::string& name) const { return path_ / name; }
    // A plain value of the information dictionary; none for a missing key or a nested value.
    std::optional<NSPropertyListValue> objectForInfoDictionaryKey(const std::string& key) const;
    // Text reached through nested dictionaries (by key) and arrays (by index, as text "0").
    std::optional<std::string> infoStringAtPath(std::initializer_list<std::string> path) const;

    // Who the app is. The name is CFBundleName, else CFBundleExecutable, else the process's own
    // name (a bundle without them, as in tests).
    std::string bundleName() const;
    // CFBundleIdentifier, else one made from the name.
    std::string bundleIdentifier() const;
    // CFBundleDisplayName, else the name.
    std::string displayName() const;

  private:
    explicit NSBundle(std::filesystem::path path);
    std::filesystem::path path_;
    GVariant* info_ = nullptr;
};

// Reads a GVariant text file; none (and a warning) when it is missing or malformed.
GVariant* NSReadVariantFile(const std::filesystem::path& file);
