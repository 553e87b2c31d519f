// The registry under HKEY_CURRENT_USER "Software\Halvane\Dovrel".
#include <algorithm>
#include <vector>

#include "platform/win32/win32_internal.h"

namespace platform::win32 {

namespace {

constexpr char ROOT_KEY[] = "Software\\Halvane\\Dovrel";

std::string keyPath(const std::string& subkey) {
    return subkey.empty() ? std::string(ROOT_KEY) : std::string(ROOT_KEY) + "\\" + subkey;
}

}  // namespace

bool registryRead(const std::string& subkey, const std::string& name, RegValue& value) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath(subkey).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    LONG status = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::string data;
    // The value may grow between the two calls; ask again while it does.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        data.resize(size);
        DWORD got = size;
        status = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.empty() ? nullptr : &data[0]), &got);
        if (status == ERROR_SUCCESS) {
            data.resize(got);
            break;
        }
        if (status != ERROR_MORE_DATA) break;
        size = got > size ? got : size * 2 + 16;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    if (type == REG_SZ || type == REG_EXPAND_SZ)
        while (!data.empty() && data.back() == '\0') data.pop_back();
    value.type = type;
    value.data = std::move(data);
    return true;
}

bool registryWrite(const std::string& subkey, const std::string& name, const RegValue& value) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath(subkey).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    std::string data = value.data;
    if (value.type == REG_SZ) data.push_back('\0');
    LONG status = RegSetValueExA(key, name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool registryDelete(const std::string& subkey, const std::string& name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath(subkey).c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    LONG status = RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool registryList(const std::string& subkey, std::vector<std::pair<std::string, RegValue>>& values) {
    values.clear();
    HKEY key;
    LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, keyPath(subkey).c_str(), 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return false;
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD length = sizeof name;
        status = RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    if (status != ERROR_NO_MORE_ITEMS) return false;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        RegValue value;
        if (registryRead(subkey, name, value)) values.emplace_back(name, std::move(value));
    }
    return true;
}

std::string registryLocation(const std::string& subkey) { return "HKEY_CURRENT_USER\\" + keyPath(subkey); }

}  // namespace platform::win32
