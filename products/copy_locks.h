// The locks between the copies of the program that one account runs at the same time: a copy that
// is started while another one has a task under way must not put right beneath that task what only
// looks half done. Both are named objects of the user's session, one set per installer folder, held
// by existing: the copy that made one holds it until it lets go or ends. Windows only.
#pragma once

#include <string>
#include <string_view>

#include "foundation/locations.h"

namespace nv {

// The single-window lock: the one copy that holds it runs the repair of what an earlier run left
// (never while a task of its own runs). Takes it when no other copy holds it; true when this process
// holds it, taken now or earlier. It is held until the process ends.
bool TakeSingleWindowLock(const Locations& locations);
// The name of the single-window lock of the locations' installer folder (tests play another copy).
std::wstring SingleWindowLockName(const Locations& locations);

// A product's lock: every task of the program that changes the product's folder or its record (an
// install, update or uninstall, with the wait for the administrator step of a service product)
// holds it for as long as it runs, and the repair takes it before it puts the product right, so
// neither runs beneath the other, in this copy or in another.
class ProductTaskLock {
public:
    ProductTaskLock() = default;
    ~ProductTaskLock() { Release(); }
    ProductTaskLock(const ProductTaskLock&) = delete;
    ProductTaskLock& operator=(const ProductTaskLock&) = delete;

    // Takes the lock without waiting: false while another task, in any copy, holds it.
    bool Take(const Locations& locations, std::string_view code);
    bool Held() const { return handle_ != nullptr; }
    void Release();

private:
    void* handle_ = nullptr;
};

// The text of a task that finds its product's lock held.
inline constexpr char kProductBusyText[] =
    "Another window of the installer is changing this product right now. Nothing was changed; try again "
    "when it is done.";

}  // namespace nv
