#pragma once
// The registry store: a tree of keys holding named values, one XML file per hive.
//
// Key paths are components joined by backslashes ("SOFTWARE\Veltrane\Solvane DE Rodar"); "/" is
// accepted as a separator too, empty components are ignored and "" is the hive's root. Key and value
// names compare without regard to case and keep the case they were created with; a value name may
// hold anything, including blanks and backslashes, and "" is the key's default value. Subkeys and
// values enumerate in case-insensitive name order.
//
// Every change is written through to the file at once (temporary file, fsync, rename), so the file
// on disk is always the old or the new state, never a broken one. A change whose save fails is kept
// in memory and reported by a false result and lastError().
//
// All members are safe to call from any thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryHive {
    CurrentUser,   // per user: the user config folder
    LocalMachine,  // per machine: the common data folder
};

enum class RegistryValueType { String, Integer, Binary, MultiString };

struct RegistryValue {
    RegistryValueType type = RegistryValueType::String;
    std::string text;                  // String
    uint32_t integer = 0;              // Integer (a 32-bit word)
    std::vector<uint8_t> binary;       // Binary
    std::vector<std::string> strings;  // MultiString

    static RegistryValue fromString(std::string value);
    static RegistryValue fromInteger(uint32_t value);
    static RegistryValue fromBinary(std::vector<uint8_t> value);
    static RegistryValue fromMultiString(std::vector<std::string> value);
    bool operator==(const RegistryValue&) const = default;
};

class Registry {
public:
    // The process's hive, stored in Folders' hive file (moved below SOLVANE_ROOT when that is set;
    // a changed root gives a fresh store over the new file).
    static Registry& hive(RegistryHive which);

    // A store over one file; the file is read now when it exists. A file that cannot be parsed is
    // moved aside to "<file>.bad" (so nothing is lost) and the store starts empty.
    explicit Registry(std::filesystem::path file);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const std::filesystem::path& file() const { return file_; }

    bool keyExists(std::string_view keyPath) const;
    // Creates the key and its missing parents; true when it exists afterwards and was saved.
    bool createKey(std::string_view keyPath);
    // Deletes the key with its subkeys and values; false when it does not exist or is the root.
    bool deleteKey(std::string_view keyPath);
    // Names of the direct subkeys; empty when the key does not exist.
    std::vector<std::string> subKeys(std::string_view keyPath) const;
    // Names of the key's values.
    std::vector<std::string> valueNames(std::string_view keyPath) const;

    std::optional<RegistryValue> value(std::string_view keyPath, std::string_view name) const;
    // Sets a value, creating the key when missing.
    bool setValue(std::string_view keyPath, std::string_view name, const RegistryValue& value);
    bool deleteValue(std::string_view keyPath, std::string_view name);

    // Typed forms: empty when the value is missing or of another type.
    std::optional<std::string> getString(std::string_view keyPath, std::string_view name) const;
    std::optional<uint32_t> getInteger(std::string_view keyPath, std::string_view name) const;
    std::optional<std::vector<uint8_t>> getBinary(std::string_view keyPath, std::string_view name) const;
    std::optional<std::vector<std::string>> getMultiString(std::string_view keyPath, std::string_view name) const;
    bool setString(std::string_view keyPath, std::string_view name, std::string_view value);
    bool setInteger(std::string_view keyPath, std::string_view name, uint32_t value);
    bool setBinary(std::string_view keyPath, std::string_view name, const std::vector<uint8_t>& value);
    bool setMultiString(std::string_view keyPath, std::string_view name, const std::vector<std::string>& value);

    // Reads the file again, dropping the memory state; false when it exists but cannot be read.
    bool reload();
    // Writes the whole store now.
    bool save();
    // Text of the last failed load or save, empty after a success.
    std::string lastError() const;

private:
    struct Key;
    Key* findKey(std::string_view keyPath) const;
    Key* makeKey(std::string_view keyPath);
    bool loadLocked();
    bool saveLocked();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::unique_ptr<Key> root_;
    std::string lastError_;
};

}  // namespace platform
