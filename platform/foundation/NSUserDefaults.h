// The settings store: a typed key-value store, safe from several threads, kept in one file that
// every write replaces atomically.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "PropertyList.h"

class NSUserDefaults {
  public:
    // The process's store, in "brindlewick/settings" under the user's data directory.
    static std::shared_ptr<NSUserDefaults> standardUserDefaults();
    // Points the process's store at another file, read afresh (tests give each case its own home).
    static void resetStandardUserDefaults(const std::filesystem::path& file);
    static std::filesystem::path defaultFile();

    // Opens the store in `file`. A file that cannot be read or parsed, or that is no regular file,
    // is set aside beside it and the store starts empty; one that cannot be moved is left as it is
    // and the store then lives in memory only. Temporary files of writes that were cut short are
    // removed.
    explicit NSUserDefaults(std::filesystem::path file);

    std::optional<NSPropertyListValue> valueForKey(const std::string& key) const;
    // Text, or none when the key is missing or holds another kind.
    std::optional<std::string> stringForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;  // 0 when missing

    // None removes the key.
    void setValue(std::optional<NSPropertyListValue> value, const std::string& key);
    void setObject(std::optional<NSPropertyListValue> value, const std::string& key) {
        setValue(std::move(value), key);
    }
    void setInteger(int64_t value, const std::string& key) { setValue(value, key); }
    void setBool(bool value, const std::string& key) { setValue(value, key); }
    void removeObjectForKey(const std::string& key) { setValue(std::nullopt, key); }

    const std::filesystem::path& file() const { return file_; }

  private:
    void load();
    void setAside(const std::string& fault);
    void save() const;  // with lock_ held

    std::filesystem::path file_;
    bool inMemoryOnly_ = false;
    mutable std::mutex lock_;
    std::map<std::string, NSPropertyListValue> values_;
};
