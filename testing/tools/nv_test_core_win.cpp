// nv-test-core: plays the running core's end of the shared-memory channel for the tests. It
// publishes the core's runtime block and channel ring, reads each client's hello, opens the
// client's "-in" and "-out" rings, answers with testing/test_core_model, and writes a transcript
// of every decoded frame. What it can be told is listed in testing/test_core_README.md.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "corelink/plimb/plimb_win.h"
#include "testing/test_core_frames.h"
#include "testing/test_core_model.h"

namespace {

using nv::testcore::Bytes;

// Parse fills these before anything is created, and they are not changed afterwards. The faults
// differ in what they stop: stallMs holds back one connection while the loop, the heartbeat and
// other clients go on, whereas holdEntryMs and busyMs sleep inside the loop and so stop
// everything.
struct Options {
    std::wstring channel = L"ba-core";
    std::wstring prefix = L"Global\\";
    std::wstring owner = L"BA";  // SY, BA, user or none
    std::wstring runtimeOwner;   // the runtime block's alone, when not the same
    // When false, the channel's event is not created and the clients' events are not opened.
    bool signal = true;
    std::int32_t capacity = 65536;
    std::wstring transcript;
    std::wstring ready;
    // Ends the process, with code 0, even if no client ever says goodbye.
    DWORD lifetimeMs = 120000;
    int goodbyes = 0;  // exit after this many goodbyes (0: never)
    // Faults of the runtime block.
    bool frozenHeartbeat = false;
    DWORD heartbeatMs = 100;  // how often the heartbeat moves
    bool wrongMagic = false;
    bool wrongFormat = false;
    bool unpublished = false;
    // Faults of the transport.
    DWORD stallMs = 0;           // after a hello, leave that client's "-in" ring unread this long
    DWORD holdEntryMs = 0;       // reserve an entry in "-out" before the attach answers, complete it later
    bool deadWriter = false;     // reserve an entry in "-out" and end the process
    bool exitOnCommand = false;  // end the process on reading a command, without answering it
    DWORD busyMs = 0;            // a command runs this long in the loop that moves the heartbeat
};

Options options;
// One model serves every connection. Parse writes its starting state and faults directly, so both
// must be complete before the first frame is answered.
nv::testcore::Model model;

// Appends one line and closes the file again, so what was logged before an ExitProcess is already
// in the file, and a test can read it while the core runs. OPEN_ALWAYS keeps the lines of an
// earlier run. Without a transcript path, or if the file can't be opened, the line is dropped and
// the run goes on.
void Line(const std::string& text) {
    if (options.transcript.empty())
        return;
    HANDLE file =
        CreateFileW(options.transcript.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string line = text + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// The first call measures, the second converts. The length is passed explicitly, so no terminating
// zero is counted. An empty input makes the first call give 0, and the result is then empty.
std::wstring Wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Gives the text after "--name=", or the one-character mark \x01 when the argument is a different
// one. The mark keeps "--password=" (present but empty) apart from no match. For "--capacity=4096"
// the head is 11 characters long and "4096" is returned. The "=" in the head keeps a name from
// matching a longer one that starts with it.
std::wstring Value(const std::wstring& arg, const wchar_t* name) {
    const std::wstring head = std::wstring(L"--") + name + L"=";
    return arg.rfind(head, 0) == 0 ? arg.substr(head.size()) : L"\x01";
}

// Applies the arguments from left to right, so a repeated one overrides the earlier. An unknown
// argument stops the run, although those before it have already been applied. Numbers go through
// _wtoi, which gives 0 for text that is no number: "--lifetime-ms=x" ends the main loop before its
// first round.
bool Parse(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        std::wstring v;
        // Each call overwrites v, matched or not. The else-if chain stops at the first match, so v
        // holds the right value only inside the branch whose own test set it.
        auto has = [&](const wchar_t* name) { return (v = Value(a, name)) != L"\x01"; };
        if (has(L"channel"))
            options.channel = v;
        else if (a == L"--session")
            options.prefix.clear();
        else if (has(L"owner"))
            options.owner = v;
        else if (has(L"runtime-owner"))
            options.runtimeOwner = v;
        else if (a == L"--no-signal")
            options.signal = false;
        else if (has(L"capacity"))
            options.capacity = _wtoi(v.c_str());
        else if (has(L"transcript"))
            options.transcript = v;
        else if (has(L"ready"))
            options.ready = v;
        else if (has(L"lifetime-ms"))
            options.lifetimeMs = static_cast<DWORD>(_wtoi(v.c_str()));
        else if (has(L"goodbyes"))
            options.goodbyes = _wtoi(v.c_str());
        else if (has(L"lock"))
            model.state.lock = _wtoi(v.c_str());
        else if (has(L"password"))
            model.state.password = nv::PlimbUtf8(v);
        else if (has(L"key-protection"))
            model.state.keyProtection = _wtoi(v.c_str());
        else if (a == L"--chip-could-hold")
            model.state.chipCouldHold = true;
        else if (has(L"extended"))
            model.state.extendedCommands = _wtoi(v.c_str());
        else if (a == L"--no-door")
            model.state.hasDoor = false;
        else if (has(L"door-port"))
            model.state.doorPort = _wtoi(v.c_str());
        else if (has(L"name"))
            model.state.name = nv::PlimbUtf8(v);
        else if (has(L"logged-in"))
            model.state.loggedIn = true, model.state.eMail = nv::PlimbUtf8(v);
        else if (has(L"refuse"))
            model.state.refuseReason = nv::PlimbUtf8(v);
        else if (a == L"--no-answer")
            model.faults.noAnswer = true;
        else if (a == L"--stray-id")
            model.faults.strayId = true;
        else if (a == L"--bad-type")
            model.faults.badType = true;
        else if (a == L"--bad-utf8")
            model.faults.badUtf8 = true;
        else if (a == L"--frozen-heartbeat")
            options.frozenHeartbeat = true;
        else if (has(L"heartbeat-ms"))
            options.heartbeatMs = static_cast<DWORD>(_wtoi(v.c_str()));
        else if (a == L"--wrong-magic")
            options.wrongMagic = true;
        else if (a == L"--wrong-format")
            options.wrongFormat = true;
        else if (a == L"--unpublished")
            options.unpublished = true;
        else if (has(L"stall-ms"))
            options.stallMs = static_cast<DWORD>(_wtoi(v.c_str()));
        else if (has(L"hold-entry-ms"))
            options.holdEntryMs = static_cast<DWORD>(_wtoi(v.c_str()));
        else if (a == L"--dead-writer")
            options.deadWriter = true;
        else if (a == L"--exit-on-command")
            options.exitOnCommand = true;
        else if (has(L"busy-ms"))
            options.busyMs = static_cast<DWORD>(_wtoi(v.c_str()));
        else if (a == L"--no-pairing")
            model.state.pairingSecret.clear(), model.state.offlineDoor.clear();
        else {
            std::fwprintf(stderr, L"nv-test-core: unknown argument %ls\n", a.c_str());
            return false;
        }
    }
    return true;
}

// The descriptor of the core's own objects: the owner the variant asks for, all rights to SYSTEM
// and the Administrators, and what a client needs to every signed-in user.
std::wstring CoreSddl(std::wstring owner) {
    if (owner == L"none")
        return L"";
    // The parameter is a copy because the lookup replaces the word "user" in it with the SID,
    // which then follows "O:" in the descriptor. A failed lookup gives the same empty string as
    // "none".
    if (owner == L"user") {
        if (!nv::ProcessUserSid(owner).ok)
            return L"";
    }
    return L"O:" + owner + L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;AU)";
}

// The rings are attached to the payloads of the regions beside them, so both must live equally
// long. The main loop keeps each connection behind a unique_ptr, so its address holds while the
// vector grows.
struct Connection {
    std::wstring name;
    nv::PlimbRegion in, out;
    nv::PlimbRing inRing, outRing;
    nv::PlimbSignal inSignal, outSignal;
    ULONGLONG readFrom = 0;  // a stalled connection's "-in" is read from this time on
    bool open = true;
};

// Reserves one 16-byte entry in a ring without completing it, the way a writer that is stopped or
// dies half-way leaves it; gives the entry's position, or -1 when the ring has no room.
long long ReserveEntry(const nv::PlimbRing& ring) {
    std::atomic_ref<std::uint64_t> write(
        *reinterpret_cast<std::uint64_t*>(ring.header + nv::kRingWriteCursorOffset));
    std::atomic_ref<std::uint64_t> read(
        *reinterpret_cast<std::uint64_t*>(ring.header + nv::kRingReadCursorOffset));
    std::uint64_t w = write.load();
    for (;;) {
        // The cursors only grow; the mask turns one into an offset in the data. With capacity
        // 65536, mask 65535, w = 65552 and the read cursor at 65536, the position is 16 and 32
        // bytes would be in use, so the entry fits. An entry that would cross the end of the data
        // is refused as well.
        const std::uint32_t position = static_cast<std::uint32_t>(w) & ring.mask;
        if (w - read.load() + 16 > ring.capacity || position + 16 > ring.capacity)
            return -1;
        // A failed exchange reloads w with the current cursor, so the next round checks the room
        // again before it tries.
        if (write.compare_exchange_weak(w, w + 16))
            return position;
    }
}

// The frame is logged after the attempt, so the transcript also shows answers that did not reach
// the ring, with the reason.
void Push(Connection& c, const Bytes& frame) {
    const nv::ChannelResult pushed = nv::PushFrame(c.outRing, &c.outSignal, frame);
    Line(nv::testcore::DescribeCoreFrame(frame) + (pushed.Ok() ? "" : " (not written: " + pushed.text + ")"));
}

bool OpenConnection(Connection& c) {
    bool found = false;
    // The tuples hold pointers, so although the loop copies them, the regions, rings and signals
    // filled in are those of the connection. If the second ring fails, the caller drops the
    // connection along with the first.
    for (auto [suffix, region, ring, signal] : {std::tuple{L"-in", &c.in, &c.inRing, &c.inSignal},
                                                std::tuple{L"-out", &c.out, &c.outRing, &c.outSignal}}) {
        const std::wstring name = c.name + suffix;
        // The prefix is empty because the name from the hello is used as it stands. A section that
        // does not exist is reported through found, apart from opened.ok, and the transcript words
        // the two cases differently.
        const nv::PlimbResult opened = nv::OpenRegion(L"", name, -1, true, *region, found, false);
        if (!opened.ok || !found) {
            Line("connection " + nv::PlimbUtf8(name) +
                 " not opened: " + (opened.ok ? "not there" : opened.error));
            return false;
        }
        // The first 1024 bytes of the payload are not ring data, so the capacity is what remains:
        // a payload of 66560 bytes gives 65536. The channel ring is sized by the same rule in
        // wmain.
        const nv::PlimbResult attached =
            nv::AttachRing(region->Payload(), region->payloadSize,
                           static_cast<std::int32_t>(region->payloadSize - 1024), *ring, false);
        if (!attached.ok) {
            Line("connection " + nv::PlimbUtf8(name) + " not attached: " + attached.error);
            return false;
        }
        if (options.signal)
            nv::OpenSignal(L"", name, ring->header, *signal);
    }
    Line("connection " + nv::PlimbUtf8(c.name) + " opened");
    return true;
}

void HandleClientFrame(Connection& c, const Bytes& frame) {
    const nv::testcore::ClientFrame decoded = nv::testcore::DecodeClientFrame(frame);
    Line(nv::testcore::DescribeClientFrame(decoded));
    // Only marks the connection closed. The main loop is still going through the vector, so it
    // does the counting and removing.
    if (decoded.kind == nv::testcore::kGoodbye) {
        c.open = false;
        return;
    }
    // Goodbye has already returned, so every kind other than attach and detach counts as a command
    // here.
    const bool command = decoded.kind != nv::testcore::kAttach && decoded.kind != nv::testcore::kDetach;
    if (options.exitOnCommand && command) {
        Line("fault: a command read; the core ends");
        ExitProcess(9);
    }
    if (options.busyMs > 0 && command) {
        // The command runs in the loop that moves the heartbeat: it stands still meanwhile.
        Line("fault: a command keeps the core busy");
        Sleep(options.busyMs);
    }
    if (decoded.kind == nv::testcore::kAttach && options.deadWriter) {
        ReserveEntry(c.outRing);
        Line("fault: an entry of -out reserved; the core ends");
        ExitProcess(9);
    }
    long long held = -1;
    // The entry is reserved before the answers are pushed, so they land behind it in the ring. If
    // there was no room, held stays -1 and nothing is completed later.
    if (decoded.kind == nv::testcore::kAttach && options.holdEntryMs > 0) {
        held = ReserveEntry(c.outRing);
        Line("fault: an entry of -out held");
    }
    for (const Bytes& answer : model.Answer(decoded))
        Push(c, answer);
    if (held >= 0) {
        Sleep(options.holdEntryMs);
        // Complete the held entry with a one-byte snapshot frame.
        std::uint8_t* entry = c.outRing.data + held;
        // The payload byte and the word at offset 4 are written first, the length at offset 0 last
        // and with release order, so a reader that sees the length also sees the rest. The length
        // 9 is two 4-byte words plus one payload byte, within the 16 bytes reserved.
        entry[8] = nv::testcore::kSnapshot;
        std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(entry + 4))
            .store(nv::testcore::kSnapshot);
        std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(entry))
            .store(9, std::memory_order_release);
        Line("fault: the held entry completed");
        c.outSignal.Set();
    }
}

}  // namespace

// Exit codes: 2 for a bad argument, 3 when a security descriptor can't be made, 4 when a section
// or ring can't, 9 from the faults that end the process, and 0 after the lifetime or the wanted
// goodbyes.
int wmain(int argc, wchar_t** argv) {
    if (!Parse(argc, argv))
        return 2;
    nv::PlimbSecurityAttributes attributes;
    nv::PlimbSecurityAttributes runtimeAttributes;
    nv::PlimbResult secured = attributes.FromSddl(CoreSddl(options.owner));
    if (secured.ok)
        secured = runtimeAttributes.FromSddl(
            CoreSddl(options.runtimeOwner.empty() ? options.owner : options.runtimeOwner));
    if (!secured.ok) {
        Line("error: " + secured.error);
        return 3;
    }
    // The channel ring first, then the runtime block, whose published word comes last.
    nv::PlimbRegion channel;
    // Each later step runs only while made is still ok, so the error logged below is that of the
    // first step that failed.
    nv::PlimbResult made = channel.OpenOrCreateSection(options.prefix, options.channel,
                                                       options.capacity + 1024, attributes.Get(), true);
    nv::PlimbRing ring;
    if (made.ok)
        made = nv::AttachRing(channel.Payload(), channel.payloadSize, options.capacity, ring, true);
    nv::PlimbSignal channelSignal;
    if (made.ok && options.signal) {
        const std::wstring name = nv::SignalObjectName(options.prefix, options.channel);
        // Flags of 0 make an auto-reset event that starts unsignalled, so one set releases a
        // single waiter.
        channelSignal.event =
            CreateEventExW(attributes.Get(), name.c_str(), 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
        channelSignal.header = ring.header;
    }
    nv::PlimbRegion runtime;
    if (made.ok)
        made = runtime.OpenOrCreateSection(options.prefix, options.channel + L"-runtime", 256,
                                           runtimeAttributes.Get(), true);
    if (!made.ok) {
        Line("error: " + made.error);
        return 4;
    }
    std::uint8_t* block = runtime.Payload();
    // Layout written here: magic at 0, format at 8, published word at 48, heartbeat at 56. The
    // copy of 8 bytes leaves out the literal's terminating zero.
    std::memcpy(block, options.wrongMagic ? "NVBARUN0" : "NVBARUN1", 8);
    const std::uint64_t format = options.wrongFormat ? 3 : 2;
    std::memcpy(block + 8, &format, 8);
    std::atomic_ref<std::uint64_t> heartbeat(*reinterpret_cast<std::uint64_t*>(block + 56));
    heartbeat.store(1);
    // The release store makes the magic, format and first heartbeat visible to a reader that loads
    // the word as 1 with acquire order. Moving any of those writes below it would break that.
    if (!options.unpublished)
        std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(block + 48))
            .store(1, std::memory_order_release);
    Line("published " + nv::PlimbUtf8(options.prefix + options.channel));
    // The file stays empty; its appearance is the message. It is made after publishing, so a test
    // that waits for it finds the block filled in.
    if (!options.ready.empty()) {
        HANDLE file =
            CreateFileW(options.ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }

    std::vector<std::unique_ptr<Connection>> connections;
    int goodbyes = 0;
    const ULONGLONG start = GetTickCount64();
    ULONGLONG beat = start;
    while (GetTickCount64() - start < options.lifetimeMs) {
        const ULONGLONG now = GetTickCount64();
        if (!options.frozenHeartbeat && now - beat >= options.heartbeatMs) {
            heartbeat.fetch_add(1);
            // Set to now rather than advanced by the interval, so missed beats are not made up:
            // after a 1000 ms sleep with a 100 ms interval the heartbeat rises by 1, not 10.
            beat = now;
        }
        bool busy = false;
        const nv::RingPass hello = nv::ReadRingPass(ring, [&](std::span<const std::uint8_t> f) {
            const Bytes frame(f.begin(), f.end());
            const nv::testcore::ClientFrame decoded = nv::testcore::DecodeClientFrame(frame);
            Line(nv::testcore::DescribeClientFrame(decoded));
            // Other frames on the channel, and a hello whose record has an error, are logged and
            // otherwise ignored.
            if (decoded.kind != nv::testcore::kHello || !decoded.record.error.empty())
                return false;
            auto c = std::make_unique<Connection>();
            c->name = Wide(decoded.record.TextOf("connection"));
            // A time is noted instead of sleeping, so only this client waits. With stallMs 0 its
            // "-in" ring is read in this same round.
            c->readFrom = GetTickCount64() + options.stallMs;
            if (OpenConnection(*c))
                connections.push_back(std::move(c));
            return false;
        });
        if (hello.damaged)
            Line("channel ring damaged: " + hello.damage);
        busy |= hello.moved;
        for (auto& c : connections) {
            if (!c->open || GetTickCount64() < c->readFrom)
                continue;
            const nv::RingPass pass = nv::ReadRingPass(c->inRing, [&](std::span<const std::uint8_t> f) {
                HandleClientFrame(*c, Bytes(f.begin(), f.end()));
                return false;
            });
            if (pass.damaged) {
                Line("connection " + nv::PlimbUtf8(c->name) + " damaged: " + pass.damage);
                c->open = false;
            }
            busy |= pass.moved;
            // A connection closed by damage counts like a goodbye. Each counts once, since it is
            // removed after the loop. The counter is at least 1 when compared, so a setting of 0
            // never matches.
            if (!c->open && ++goodbyes == options.goodbyes)
                return 0;
        }
        std::erase_if(connections, [](const auto& c) { return !c->open; });
        // The wait is given the channel ring alone. The "-in" rings and the heartbeat are looked
        // at when the loop comes round again, so a longer wait would delay both.
        if (!busy)
            nv::WaitForRingData(ring, &channelSignal, 2);
    }
    return 0;
}
