// The registry under HKEY_CURRENT_USER "Software\Halvane\Dovrel", through the
// wide calls: names and REG_SZ texts are UTF-8 inside the program (paths in
// `RunFile` and `RandSeedFile` may hold any character), other types are the
// value's bytes as they are.
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::win32 {

namespace {

constexpr wchar_t ROOT_KEY[] = L"Software\\Halvane\\Dovrel";

// An empty subkey stands for the root key itself, with no backslash after it; "A" gives
// "Software\Halvane\Dovrel\A".
std::wstring keyPath(const std::string& subkey) {
    return subkey.empty() ? std::wstring(ROOT_KEY) : std::wstring(ROOT_KEY) + L"\\" + widen(subkey);
}

// REG_MULTI_SZ does not count as text: its inner nulls part one string from the next, so it
// travels as raw bytes.
bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

}  // namespace

// On false `value` is untouched: it is set only after the read and the conversion are done.
bool registryRead(const std::string& subkey, const std::string& name, RegValue& value) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath(subkey).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const std::wstring wideName = widen(name);
    DWORD type = 0, size = 0;
    // Without a buffer the call gives only the type and the size in bytes; a missing value fails
    // here and skips the loop.
    LONG status = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size);
    std::string data;
    // The value may grow between the two calls; ask again while it does.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        data.resize(size);
        DWORD got = size;
        status = RegQueryValueExW(key, wideName.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.empty() ? nullptr : &data[0]), &got);
        if (status == ERROR_SUCCESS) {
            data.resize(got);
            break;
        }
        if (status != ERROR_MORE_DATA) break;
        // Should `got` not exceed the last size, doubling still makes the buffer grow, and the 16
        // gets it off zero: 0, 16, 48.
        size = got > size ? got : size * 2 + 16;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    if (isText(type)) {
        // Stored text may end in no null or in several, and its size may be odd: 7 bytes give 3
        // characters, the last byte dropped.
        std::wstring text(data.size() / sizeof(wchar_t), L'\0');
        if (!text.empty()) std::memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        data = narrow(text);
    }
    value.type = type;
    value.data = std::move(data);
    return true;
}

bool registryWrite(const std::string& subkey, const std::string& name, const RegValue& value) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath(subkey).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    std::string data = value.data;
    if (isText(value.type)) {
        std::wstring text = widen(value.data);
        // The registry counts the terminator in a text's size: "ab" is written as 3 characters, 6
        // bytes.
        text.push_back(L'\0');
        data.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    }
    LONG status = RegSetValueExW(key, widen(name).c_str(), 0, value.type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool registryDelete(const std::string& subkey, const std::string& name) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath(subkey).c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    LONG status = RegDeleteValueW(key, widen(name).c_str());
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool registryList(const std::string& subkey, std::vector<std::pair<std::string, RegValue>>& values) {
    values.clear();
    HKEY key;
    LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, keyPath(subkey).c_str(), 0, KEY_QUERY_VALUE, &key);
    // A key that does not exist yet is an empty list, not a failure.
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return false;
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        // Counted in characters, and overwritten by the call with the name's length, so it is set
        // anew on each pass. Value names have at most 16383 characters, which leaves room for the
        // terminator.
        DWORD length = sizeof name / sizeof name[0];
        status = RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) break;
        names.push_back(narrow(name, length));
    }
    RegCloseKey(key);
    if (status != ERROR_NO_MORE_ITEMS) return false;
    // Enumeration promises no order; sorting by UTF-8 bytes gives callers a steady one.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        RegValue value;
        // A value deleted since the enumeration fails to read and is left out without failing the
        // list.
        if (registryRead(subkey, name, value)) values.emplace_back(name, std::move(value));
    }
    return true;
}

std::string registryLocation(const std::string& subkey) { return "HKEY_CURRENT_USER\\" + narrow(keyPath(subkey)); }

}  // namespace platform::win32
