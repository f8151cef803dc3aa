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
    // The process's store, in "settings" in the app's data directory.
    static std::shared_ptr<NSUserDefaults> standardUserDefaults();
    // Points the process's store at another file, read afresh (tests give each case its own home).
    static void resetStandardUserDefaults(const std::filesystem::path& file);
    static std::filesystem::path defaultFile();

    // Opens the store in `file`. A file that is damaged, unreadable or no regular file is set
    // aside beside it and the store starts empty; one that cannot be moved is left as it is and
    // the store then lives in memory only. So does the store when the file cannot be read for a
    // passing reason (no descriptor or memory free, an I/O error): the file is left untouched
    // for the next start, and nothing is written over it. Temporary files of the store's writes
    // that were cut short are removed.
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
    // Writes what is not yet in the file; true when the file holds the whole store. A store kept
    // in memory only answers false.
    bool synchronize();

    const std::filesystem::path& file() const { return file_; }

  private:
    void load();
    void setAside(const std::string& fault);
    void keepInMemory(const std::string& fault);
    bool save();  // with lock_ held

    std::filesystem::path file_;
    bool inMemoryOnly_ = false;
    bool unsaved_ = false;  // the last write failed
    mutable std::mutex lock_;
    std::map<std::string, NSPropertyListValue> values_;
};
