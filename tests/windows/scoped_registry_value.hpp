#pragma once
// A registry value of the current user set for the length of a test and then put back as it
// was, its absence included: the tests run in a throwaway Wine prefix, but nothing stops them
// from running on someone's own Windows machine.

#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vireline::windows_testing {

class ScopedRegistryValue {
 public:
  // Sets the string value `name` of HKEY_CURRENT_USER\`key` to `text` with `type` (REG_SZ
  // or REG_EXPAND_SZ); throws std::runtime_error when the registry refuses.
  ScopedRegistryValue(std::wstring key, std::wstring name, DWORD type, const std::wstring& text)
      : key_(std::move(key)), name_(std::move(name)), previous_(read()) {
    const DWORD size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), type, text.c_str(), size) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot set a registry value for the test");
    }
  }
  ~ScopedRegistryValue() {
    if (previous_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), previous_->type, previous_->data.data(),
                      static_cast<DWORD>(previous_->data.size()));
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str());
    }
  }
  ScopedRegistryValue(const ScopedRegistryValue&) = delete;
  ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

 private:
  struct Value {
    DWORD type;
    std::vector<BYTE> data;
  };

  // The value as stored, unexpanded; nothing when there is none.
  std::optional<Value> read() const {
    constexpr DWORD as_stored = RRF_RT_ANY | RRF_NOEXPAND;
    Value value{};
    DWORD size = 0;
    LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), as_stored, &value.type, nullptr, &size);
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      value.data.resize(size);
      status = RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), as_stored, &value.type,
                            value.data.data(), &size);
      if (status == ERROR_SUCCESS) {
        value.data.resize(size);
        return value;
      }
    }
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    throw std::runtime_error("cannot read a registry value to put it back after the test");
  }

  std::wstring key_;
  std::wstring name_;
  std::optional<Value> previous_;
};

}  // namespace vireline::windows_testing
