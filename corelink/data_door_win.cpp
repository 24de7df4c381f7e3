/*
 * Gives the door setting its Windows ends: UTF-16 form fields are turned into UTF-8 for the shared
 * parser, and the setting's file is read and written by path.
 */
#include <windows.h>

#include "corelink/data_door.h"
#include "foundation/safe_file.h"
#include "foundation/text.h"

namespace nv {

std::string ParseDoorPort(const std::wstring& portText, DoorSetting& setting) {
    return ParseDoorPortText(WideToUtf8(portText), setting);
}

std::string DoorSettingFromForm(const std::wstring& portText, bool thisComputerOnly,
                                const std::wstring& announcedText, DoorSetting& setting) {
    return DoorSettingFromFormText(WideToUtf8(portText), thisComputerOnly, WideToUtf8(announcedText),
                                   setting);
}

bool SaveDoorSetting(const std::wstring& path, const DoorSetting& setting) {
    return WriteFileAtomically(path, DoorSettingFileText(setting));
}

// A file that is missing or not a JSON object gives false and leaves the setting as it was. The
// answer is true even if the rewrite fails, since the setting is already read.
bool LoadDoorSetting(const std::wstring& path, DoorSetting& setting) {
    std::string bytes;
    if (!SafeReadFile(path, bytes))
        return false;
    bool rewrite = false;
    if (!ReadDoorSettingText(bytes, setting, rewrite))
        return false;
    if (rewrite)
        SaveDoorSetting(path, setting);  // a failed rewrite leaves the old file, read the same next time
    return true;
}

}  // namespace nv
