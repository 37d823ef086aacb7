/*
 * Runs a fuzz input in the fuzzer's own process, in a freshly forked child, or both ways with the
 * outcomes compared. start has to come first: it saves the static data and, where a child is
 * needed, forks the server while the process is still small. run_checked calls run_whole, which
 * picks the mode, and run_in_child sends the request down one pipe and blocks on the other for the
 * wait status. Coverage returns through a shared mapping, which needs no lock because one request
 * is outstanding at a time.
 */
#include "coverage.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/machine.h"
#include "program_state.h"

// The fuzzer's inline 8-bit counters, one section for the whole program.
extern "C" {
// Weak, so that a build without the instrumentation still links: both symbols are then null,
// counter_count gives 0 and the counters are left alone.
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

namespace fuzz {

namespace {

std::size_t counter_count() {
    return static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

std::uint8_t* shared_copy() {
    // The mapping is made on the first call. A first call after the fork would give each process
    // its own mapping, and the child's counts would never arrive.
    static std::uint8_t* copy = [] {
        std::size_t n = counter_count();
        // mmap refuses a length of 0, so a build without counters maps one byte.
        void* p = ::mmap(nullptr, n ? n : 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        return static_cast<std::uint8_t*>(p);
    }();
    return copy;
}

// In the parent, after the child: the shared copy joins the counters.
void counters_in() {
    std::uint8_t* copy = shared_copy();
    for (std::size_t i = 0; i < counter_count(); ++i) {
        // The maximum, not the sum, because a sum can wrap in 8 bits: 200 and 100 stay 200, where
        // adding would leave 44.
        __start___sancov_cntrs[i] = std::max(__start___sancov_cntrs[i], copy[i]);
    }
    // Cleared for the next child: if that one dies before child_counters_out, the parent merges
    // zeros and not this input's counts again.
    std::memset(copy, 0, counter_count());
}

// The fuzzer's ends of the two pipes; -1 until start_server has run, which run_in_child checks.
int to_server = -1, from_server = -1;

// A pipe may deliver a request in pieces, so this loops until n bytes are in. End of file or an
// error gives false; n = 0 succeeds without reading, as for an empty input.
bool read_all(int fd, void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;  // the fuzzer's alarm
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool write_all(int fd, const void* buf, std::size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The server: one request (input size, folder length, input, folder) at a
// time, one fresh child for it, its wait status back. It ends when the
// fuzzer does (the request pipe closes, or the parent-death signal).
[[noreturn]] void serve(child_fn fn, int requests, int replies) {
    std::vector<std::uint8_t> data;
    std::string dir;
    for (;;) {
        std::uint32_t head[2];
        // End of file here is the normal way out. _Exit skips the exit handlers and stdio buffers
        // inherited from the fuzzer.
        if (!read_all(requests, head, sizeof head)) std::_Exit(0);
        data.resize(head[0]);
        dir.resize(head[1]);
        if (!read_all(requests, data.data(), data.size()) || !read_all(requests, dir.data(), dir.size())) {
            std::_Exit(0);
        }
        // The child starts with no counts of its own: what it hands back is
        // what its input reached.
        if (counter_count()) std::memset(__start___sancov_cntrs, 0, counter_count());
        pid_t pid = ::fork();
        // The server's exit closes the reply pipe, so the parent's read fails and run_in_child
        // reports the server gone.
        if (pid < 0) std::_Exit(97);
        // The child gives up both pipe ends: if it kept the reply end and outlived the server, the
        // parent would wait on without seeing end of file.
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(requests);
            ::close(replies);
            fn(data.data(), data.size(), dir);
            // Reached only if fn returns; an fn that ends the process has to see to the counters
            // before that.
            child_counters_out();
            std::_Exit(0);
        }
        int status = 0;
        // The reply waits for the child's end, so the shared copy is no longer being written when
        // the parent merges it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!write_all(replies, &status, sizeof status)) std::_Exit(0);
    }
}

void start_server(child_fn fn) {
    shared_copy();  // made before the server, so that every child shares it
    int req[2], rep[2];
    if (::pipe(req) != 0 || ::pipe(rep) != 0) std::abort();
    // Buffered output would otherwise be copied by the fork and could be printed twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(req[1]);
        ::close(rep[0]);
        serve(fn, req[0], rep[1]);
    }
    ::close(req[0]);
    ::close(rep[1]);
    to_server = req[1];
    from_server = rep[0];
}

// Unset, empty and exactly "0" are off; anything else is on, "no" included.
bool set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

// libFuzzer reads its flags after LLVMFuzzerInitialize: an artifact prefix
// that is relative (or none, "./") becomes one from the folder it was
// started in.
void absolute_artifacts(int* argc, char*** argv) {
    if (!argc || !argv) return;
    // Static, because argv points into these after the return.
    static std::vector<std::string> words;
    static std::vector<char*> pointers;
    char here[4096];
    if (!::getcwd(here, sizeof here)) return;
    bool given = false;
    for (int i = 0; i < *argc; ++i) {
        std::string w = (*argv)[i];
        const std::string flag = "-artifact_prefix=";
        if (w.rfind(flag, 0) == 0) {
            given = true;
            // Started in /work, "-artifact_prefix=out/" becomes "-artifact_prefix=/work/out/".
            if (w.size() > flag.size() && w[flag.size()] != '/') w = flag + here + "/" + w.substr(flag.size());
        }
        if (w.rfind("-exact_artifact_path=", 0) == 0) given = true;
        words.push_back(w);
    }
    if (!given) words.push_back(std::string("-artifact_prefix=") + here + "/");
    // Pointers are taken only once words is complete: a later push_back could move the strings and
    // leave them dangling.
    for (auto& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(words.size());
    *argv = pointers.data();
}

std::string& folder() {
    static std::string f;
    return f;
}

// rmdir removes only an empty folder, so a file that a run newly leaves there must join this list.
void remove_place_folder() {
    const std::string& dir = folder();
    for (const char* f : {"/keys", "/nvk.cfg", "/err", "/result"}) ::unlink((dir + f).c_str());
    ::rmdir(dir.c_str());
}

}  // namespace

void start(child_fn fn, int* argc, char*** argv) {
    // Each run's folder in memory where the machine has it (harness.h reads
    // TMPDIR): a run's few small files then cost no disk.
    if (!std::getenv("TMPDIR") && ::access("/dev/shm", W_OK | X_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 0);
    save_program_state();
    // Forked before the exit handler below is registered and before the program has run, so
    // children inherit the initial static data and need no restore.
    if (forked() || comparing()) start_server(fn);
    if (!forked()) {
        absolute_artifacts(argc, argv);
        // This first call constructs the string before atexit registers the handler, so the
        // handler runs before the string is destroyed.
        folder() = harden::run_folder();
        std::atexit(remove_place_folder);
    }
}

// Read once, then fixed for the process. With both variables set this mode wins, as run_whole
// returns before it asks comparing.
bool forked() {
    static bool on = set("FLX_FUZZ_FORK");
    return on;
}

bool comparing() {
    static bool on = set("FLX_FUZZ_COMPARE");
    return on;
}

const std::string& place_folder() { return folder(); }

void before_run_in_place() { restore_program_state(); }

void after_run_in_place() { host::machine::discard(); }

int run_in_child(const std::uint8_t* data, std::size_t size, const std::string& dir) {
    if (to_server < 0) {
        std::fprintf(stderr, "fuzz: the fork server was not started\n");
        std::abort();
    }
    // The same order as serve reads: both sizes, then the input, then the folder.
    std::uint32_t head[2] = {static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(dir.size())};
    int status = 0;
    if (!write_all(to_server, head, sizeof head) || !write_all(to_server, data, size) ||
        !write_all(to_server, dir.data(), dir.size()) || !read_all(from_server, &status, sizeof status)) {
        std::fprintf(stderr, "fuzz: the fork server is gone\n");
        std::abort();
    }
    counters_in();
    return status;
}

void child_counters_out() {
    if (counter_count()) std::memcpy(shared_copy(), __start___sancov_cntrs, counter_count());
}

namespace {

// What differs between two outcomes of the same plan, "" when nothing does.
std::string difference(const harden::outcome& a, const harden::outcome& b) {
    // The first difference found is returned.
    if (a.exit_code != b.exit_code) return "exit code " + std::to_string(a.exit_code) + " / " + std::to_string(b.exit_code);
    if (a.ending != b.ending) return "ending " + a.ending + " / " + b.ending;
    if (a.virtual_ns != b.virtual_ns) return "virtual time " + std::to_string(a.virtual_ns) + " / " + std::to_string(b.virtual_ns);
    if (a.hand_back != b.hand_back) return "what was not handed back";
    if (a.flash != b.flash) return "flash " + a.flash + " / " + b.flash;
    if (a.code_verdict_20_over_bad_flash != b.code_verdict_20_over_bad_flash) return "the verdict over a bad flash";
    if (a.unknown_bytes != b.unknown_bytes) return "unknown bytes";
    if (std::memcmp(a.sent_to_pc, b.sent_to_pc, sizeof a.sent_to_pc) != 0) return "the byte values sent to the PC";
    if (a.sent_to_modem != b.sent_to_modem) {
        return "characters to the modem " + std::to_string(a.sent_to_modem) + " / " + std::to_string(b.sent_to_modem);
    }
    if (a.out != b.out) return "standard output";
    if (a.modem_report != b.modem_report) return "the simulator's report";
    // Equal lengths are settled first, so the loop can index both traces.
    if (a.trace.size() != b.trace.size()) return "the trace's length";
    for (std::size_t i = 0; i < a.trace.size(); ++i) {
        const harden::wire_event &x = a.trace[i], &y = b.trace[i];
        if (x.start != y.start || x.bit_rate != y.bit_rate || x.value != y.value || x.to_modem != y.to_modem) {
            return "trace event " + std::to_string(i);
        }
    }
    return "";
}

}  // namespace

harden::outcome run_whole(const harden::plan& p, const std::uint8_t* data, std::size_t size) {
    harden::outcome o;
    if (forked()) {
        std::string dir = harden::run_folder();
        int status = run_in_child(data, size, dir);
        return harden::run_outcome(dir, status);
    }
    before_run_in_place();
    o = harden::run_in_place(p, place_folder());  // which ends its machine
    if (comparing()) {
        std::string dir = harden::run_folder();
        int status = run_in_child(data, size, dir);
        // The child's outcome is rebuilt from its folder and wait status, since its memory went
        // with it.
        harden::outcome fresh = harden::run_outcome(dir, status);
        std::string d = difference(o, fresh);
        if (!d.empty()) {
            std::fprintf(stderr, "\nfuzz: the run in place differs from the run in a fresh process: %s\n", d.c_str());
            std::abort();
        }
        static long compared = 0;
        if (std::getenv("FLX_FUZZ_SHOW")) {
            std::fprintf(stderr, "fuzz: run %ld the same in place and fresh: %s, %lld characters to the modem\n",
                         ++compared, harden::outcome_name(o).c_str(), static_cast<long long>(o.sent_to_modem));
        }
    }
    return o;
}

harden::outcome run_checked(const harden::plan& p, const std::uint8_t* data, std::size_t size,
                            const std::vector<std::string>& allowed) {
    harden::outcome o = run_whole(p, data, size);
    std::vector<std::string> v = harden::check_outcome(p, o);
    if (std::find(allowed.begin(), allowed.end(), o.ending) != allowed.end()) {
        // An ending allowed: a run that the emulated PC cut short cannot
        // have handed the machine back; its bound still holds.
        v.erase(std::remove_if(v.begin(), v.end(),
                               [](const std::string& s) {
                                   // These are the openings of check_outcome's messages: reword
                                   // them there and this filter no longer matches. Other
                                   // violations stay in the list and still abort.
                                   return s.rfind("the run ended as", 0) == 0 || s.rfind("not handed back", 0) == 0;
                               }),
                v.end());
    }
    if (!v.empty()) {
        std::fprintf(stderr, "\nfuzz: the run broke a rule (%s):\n", harden::outcome_name(o).c_str());
        for (const auto& s : v) std::fprintf(stderr, "  %s\n", s.c_str());
        if (o.ending == "crash") std::fprintf(stderr, "what the child said:\n%s\n", o.out.c_str());
        std::abort();
    }
    return o;
}

}  // namespace fuzz
