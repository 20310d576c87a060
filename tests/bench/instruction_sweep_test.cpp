// Every one- and two-byte opcode, with each prefix (none, 66, F2, F3, and
// LOCK), with a ModRM byte of each mod and reg, run through the emulator
// itself and through the bench's instruction check.  No encoding that the
// emulator runs may pass the check unseen: the check refuses it, or decodes
// the very instruction the emulator ran (the same length, so that it goes
// on checking the same bytes the emulator runs next).  An encoding that
// aborts the emulator's translator (a whole-process abort, so each run is
// in a child process) must be refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "instruction_check.h"

namespace {

constexpr uint8_t kPrefixes[] = {0, 0x66, 0xf2, 0xf3, 0xf0};
constexpr int kOpcodes = 512;  // 00..ff, then 0f 00..0f ff
constexpr int kModRms = 32;    // each mod and reg, rm 0
constexpr int kCases = int(sizeof kPrefixes) * kOpcodes * kModRms;
constexpr int kWorkers = 4;
constexpr uint32_t kCode = 0x01000000;
constexpr uint32_t kSlot = 32;
// Zero bytes after the ModRM (displacement, immediate), as many as the
// longest instruction, so that the check never sees the bytes cut short.
constexpr int kPadding = 16;

enum State : uint8_t { kNotRun, kRan, kInvalid, kAborted };
struct Outcome {
    uint8_t state;
    uint8_t size;  // the instruction's length as the emulator ran it
};

std::vector<uint8_t> encoding(int i) {
    int prefix = i / (kOpcodes * kModRms), rest = i % (kOpcodes * kModRms);
    int opcode = rest / kModRms, m = rest % kModRms;
    std::vector<uint8_t> c;
    if (kPrefixes[prefix]) c.push_back(kPrefixes[prefix]);
    if (opcode >= 256) c.push_back(0x0f);
    c.push_back(uint8_t(opcode));
    c.push_back(uint8_t((m / 8) << 6 | (m % 8) << 3));
    c.insert(c.end(), kPadding, 0);
    c.push_back(0xf4);  // HLT ends the emulator's block: it translates no further
    return c;
}

std::string bytes_text(const std::vector<uint8_t> &c, size_t n) {
    std::string s;
    char buf[4];
    for (size_t k = 0; k < n && k < c.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%s%02x", k ? " " : "", c[k]);
        s += buf;
    }
    return s;
}

struct Child {
    Outcome *out;
    int current;
    bool invalid;
    uint8_t size;   // as the emulator's hook gives it
    uint32_t next;  // where the emulator went on after it
};
Child child;

// The case's instruction gives its length; the next one ends the run.
void on_code(uc_engine *uc, uint64_t address, uint32_t size, void *) {
    if (address == kCode + uint64_t(child.current) * kSlot) {
        child.size = size <= 15 ? uint8_t(size) : 0;
    } else {
        child.next = uint32_t(address);
        uc_emu_stop(uc);
    }
}
void on_interrupt(uc_engine *uc, uint32_t intno, void *) {
    if (intno == 6) child.invalid = true;
    uc_emu_stop(uc);
}
bool on_bad_instruction(uc_engine *, void *) {
    child.invalid = true;
    return false;
}
bool on_bad_memory(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *) { return false; }

// Runs cases from `first` to `end` in this (child) process, one instruction
// each; `progress` says which case is running should the process abort.
[[noreturn]] void run_cases(int first, int end, Outcome *out, volatile int *progress) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);  // the translator's last words
    uc_engine *uc;
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) _exit(3);
    uc_mem_map(uc, 0, 0x200000, UC_PROT_READ | UC_PROT_WRITE);
    uc_mem_map(uc, kCode, uint32_t(kCases) * kSlot, UC_PROT_ALL);
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_CODE, (void *)on_code, nullptr, kCode, kCode + uint64_t(kCases) * kSlot - 1);
    uc_hook_add(uc, &h, UC_HOOK_INTR, (void *)on_interrupt, nullptr, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, (void *)on_bad_instruction, nullptr, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, (void *)on_bad_memory, nullptr, 1, 0);
    child.out = out;
    // Every case starts from the same CPU: one that writes CR0 or a segment
    // register would otherwise change how the next ones decode.
    uint32_t zero = 0, esp = 0x100000;
    for (int reg : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                    UC_X86_REG_EBP})
        uc_reg_write(uc, reg, &zero);
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    uc_context *fresh;
    if (uc_context_alloc(uc, &fresh) != UC_ERR_OK || uc_context_save(uc, fresh) != UC_ERR_OK) _exit(3);
    for (int i = first; i < end; ++i) {
        *progress = i;
        std::vector<uint8_t> c = encoding(i);
        uint32_t at = kCode + uint32_t(i) * kSlot;
        uc_mem_write(uc, at, c.data(), c.size());
        uc_context_restore(uc, fresh);
        child.current = i;
        child.invalid = false;
        child.size = 0;
        child.next = 0;
        uc_err err = uc_emu_start(uc, at, 0, 0, 0);
        bool invalid = child.invalid || err == UC_ERR_INSN_INVALID;
        // Its length as the emulator's hook gives it; else where it went on.
        uint8_t size = child.size ? child.size : child.next > at && child.next - at <= 15 ? uint8_t(child.next - at) : 0;
        out[i] = Outcome{uint8_t(invalid || !size ? kInvalid : kRan), size};
    }
    _exit(0);
}

// One worker's share of the cases, a child at a time: an abort marks its
// case and a new child goes on after it.
void sweep_share(int first, int end, Outcome *out, volatile int *progress) {
    int start = first;
    while (start < end) {
        *progress = start;
        pid_t pid = fork();
        if (pid == 0) run_cases(start, end, out, progress);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        int at = *progress;
        out[at] = Outcome{kAborted, 0};
        start = at + 1;
    }
}

TEST(InstructionSweep, NothingTheEmulatorRunsPassesUnchecked) {
    size_t bytes = sizeof(Outcome) * kCases + sizeof(int) * kWorkers;
    void *shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *out = static_cast<Outcome *>(shared);
    auto *progress = reinterpret_cast<volatile int *>(out + kCases);
    std::vector<pid_t> workers;
    for (int w = 0; w < kWorkers; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            sweep_share(kCases * w / kWorkers, kCases * (w + 1) / kWorkers, out, progress + w);
            _exit(0);
        }
        workers.push_back(pid);
    }
    for (pid_t pid : workers) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a sweep worker failed";
    }

    bench::InstructionCheck check;
    const bench::CpuModel &any = *bench::find_cpu_model("any");
    int ran = 0, aborted = 0, refused = 0, failures = 0;
    for (int i = 0; i < kCases; ++i) {
        std::vector<uint8_t> c = encoding(i);
        uint32_t at = kCode + uint32_t(i) * kSlot;
        size_t shown_length = c.size() - kPadding - 1;
        Outcome o = out[i];
        ASSERT_NE(o.state, kNotRun) << "case " << i << " (" << bytes_text(c, shown_length) << ") never ran";
        bench::BlockCheck b = check.check(c.data(), c.size(), at, any);
        bool refused_here = !b.refusal.empty() && b.refused_at == at;
        uint32_t first_length = b.starts.size() > 1 ? b.starts[1] : b.length;
        if (o.state == kRan) ++ran;
        if (refused_here) ++refused;
        std::string shown = bytes_text(c, shown_length);
        if (o.state == kAborted) {
            ++aborted;
            if (!refused_here || b.refusal.find("are not an instruction") == std::string::npos) {
                ADD_FAILURE() << shown << " aborts the emulator, and the check "
                              << (b.refusal.empty() ? "passed it" : "said: " + b.refusal);
                if (++failures > 40) break;
            }
        } else if (o.state == kRan && !refused_here && first_length != o.size) {
            ADD_FAILURE() << shown << ": the emulator ran " << int(o.size) << " bytes, the check decoded "
                          << first_length << " (" << bytes_text(c, o.size) << ")";
            if (++failures > 40) break;
        }
    }
    std::printf("%d encodings: the emulator ran %d, aborted on %d; the check refused %d\n", kCases, ran, aborted,
                refused);
    munmap(shared, bytes);
}

}  // namespace
