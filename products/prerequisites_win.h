// The registry and processor readings behind the real component probe. Windows types: include
// only from files built for Windows.
#pragma once

#include <windows.h>

#include <string>

#include "products/prerequisites.h"

namespace nv {

// Reads a REG_SZ value of at most 127 characters. True only when the value exists, has that type
// and is not empty; the text ends at its first zero character.
bool ReadRegistryText(HKEY root, const std::wstring& subkey, const std::wstring& valueName, REGSAM view,
                      std::string& text);

// The highest version among the value names of a key under the local machine; absent when the
// key cannot be opened or has no value.
ComponentStatus HighestVersionUnderKey(const std::wstring& subkey, REGSAM view);

// What CPUID, XGETBV and Windows tell about this processor.
ProcessorFacts ReadProcessorFacts();

}  // namespace nv
