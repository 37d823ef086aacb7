// The emulated PC behind the host platform: CPU interrupt flag and vector
// table, the devices, DOS and BIOS. One per process, built on first use,
// because the program it runs is static data initialised at program start.
// The machine is the one part that knows them all: each device depends only
// on what it uses (the clock, the PIC, the bus, and for a BIOS handler the
// processor as bios_cpu.h gives it), and the machine wires them together.
#ifndef FLX_HOST_PC_MACHINE_H
#define FLX_HOST_PC_MACHINE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bios_dos/dos.h"
#include "linux_io/terminal.h"
#include "pc/bios_cpu.h"
#include "pc/clock.h"
#include "pc/cost_model.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/screen.h"
#include "pc/timer.h"
#include "pc/uart.h"
#include "platform.h"

namespace host {

class machine final : public bios_cpu {
public:
    static machine& get() { return instance_ ? *instance_ : first_use(); }
    // Ends this process's machine and closes its interrupt log; the next
    // get() builds a new one. For a harness that runs the program again in
    // the same process (tests/fuzz).
    static void discard();

    machine();
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;

    // ---- CPU ------------------------------------------------------------
    bool interrupts_enabled() const override { return if_; }
    void set_interrupts_enabled(bool on) override {
        if (depth_ == 0 && if_ != on) {  // the main line's own CLI ... STI windows
            if (!on) if_off_since_ = clock.now();
            else if (clock.now() - if_off_since_ > longest_if_off_) longest_if_off_ = clock.now() - if_off_since_;
        }
        set_if(on);
    }
    // The longest time the main line has held interrupts off, for benchmarks.
    nanos longest_interrupts_off() const { return longest_if_off_; }
    far_handler vector(std::uint8_t n) const { return vectors_[n]; }
    void set_vector(std::uint8_t n, far_handler h) override {
        vectors_[n] = h;
        vector_code_[n] = code_at(h);
    }

    // Places host code at an address in the program's segment (the same
    // function always gets the same address) or at a fixed BIOS address.
    far_handler program_code(interrupt_fn fn);
    // The entry of a handler that chains: `fn`, then the handler at *next
    // called as an interrupt (as the entry stub does on the real machine).
    far_handler program_code_chained(interrupt_fn fn, const volatile far_handler* next);
    far_handler bios_code(std::uint16_t offset, std::string name,
                          std::function<void()> fn) override;
    // The name given to the code at `h` ("" when nothing is there).
    std::string code_name(far_handler h) const;

    // INT n: FLAGS saved, IF cleared, handler run, FLAGS restored by IRET.
    void interrupt(std::uint8_t n) override;
    void call_as_interrupt(far_handler h);
    int interrupt_depth() const { return depth_; }

    // Every platform call passes here: time moves on by `cost`, due events
    // run, and a pending interrupt is taken when IF is set, as it would be
    // between two instructions.
    // `site`: where the program made the call, when not the caller itself.
    // Inline, so that the site is where the program called the platform.
    void platform_call(nanos cost, const void* site = nullptr) {
        platform_call_from(cost, site ? site : __builtin_return_address(0));
    }
    void platform_call_from(nanos cost, const void* site) {
        ++clock.points().calls;
        clock.points().site = site;
        // Usually nothing is due and nothing waits: one compare.
        if (clock.quick_advance(cost > 0 ? cost : 0)) return;
        slow_point(cost);
    }
    // Time spent where no interrupt can land (IF clear, inside a handler).
    void charge(nanos cost) override {
        if (cost > 0) clock.advance(cost);
    }
    // The instruction boundary right after an I/O access: an interrupt that
    // the access itself raised (a THR write, an EOI) is taken here.
    void after_access() {
        if (if_ && pic.requesting()) deliver_pending();
    }
    // The body of cpu_relax: take what is pending, else jump to the next event.
    void relax() override;
    std::uint64_t call_count() const { return clock.points().calls; }
    // Where the last platform call was made from (a code address), for an
    // account of where a run stands.
    const void* last_call_site() const { return clock.points().site; }
    // Tests may restrict interrupt delivery to chosen platform calls.
    std::function<bool(std::uint64_t call)> delivery_gate;

    // Every hardware interrupt taken, one line each: vector (hex), virtual
    // time (ns) and the platform call at whose boundary it was taken. Off
    // (null) unless asked for (FLX_INTERRUPT_LOG=path); the exactness tests
    // compare it between builds.
    std::FILE* interrupt_log = nullptr;
    // Every interrupt point runs the full delivery check, as if something
    // might be pending at each (FLX_SLOW_INTERRUPT_POINTS=1, not in the
    // help: a run must take exactly the same interrupts either way).
    bool slow_interrupt_points = false;

    // Handlers reached through a vector with no code behind it, and other
    // things a real PC would crash or hang on.
    std::vector<std::string> faults;

    // Every write of the program to the vector table and to the PIC's mask
    // (port 0x21), in order: what was written, and whether IF was set.
    struct state_write {
        std::string what;  // "vector NN SSSS:OOOO name" or "pic_imr XX"
        bool interrupts_on;
    };
    std::vector<state_write> writes;
    void note_write(std::string what) { writes.push_back({std::move(what), if_}); }
    void note_vector_write(std::uint8_t n, far_handler h);

    // Ports: devices route through the bus.
    std::uint8_t in(std::uint16_t port) { return bus.in(port); }
    void out(std::uint16_t port, std::uint8_t v) { bus.out(port, v); }

    // Plugs a serial card: a UART at `base` (8 ports) on IRQ `irq`. Attach
    // its line with uart::attach.
    uart& add_uart(std::uint16_t base, int irq);
    // The cards plugged, in the order they were.
    const std::vector<std::unique_ptr<uart>>& uarts() const { return uarts_; }

    // Ends the run in virtual time (FLX_TIME_LIMIT, seconds); 0 = no limit.
    nanos time_limit = 0;

    host::clock clock;
    // The cost model, which keeps the interrupt points' copy of what one
    // access of shared state costs in step with each model assigned. Assign
    // a whole model; a write to its shared_access alone would not reach the
    // copy.
    class machine_costs : public cost_model {
    public:
        machine_costs(const cost_model& c, interrupt_points& p) : cost_model(c), points_(&p) { publish(); }
        machine_costs(const machine_costs&) = delete;
        machine_costs& operator=(const cost_model& c) {
            cost_model::operator=(c);
            publish();
            return *this;
        }
        machine_costs& operator=(const machine_costs& c) { return *this = static_cast<const cost_model&>(c); }

    private:
        void publish() { points_->shared_cost = shared_access > 0 ? shared_access : 0; }
        interrupt_points* points_;
    };
    // What the program's work costs in virtual time (FLX_COST); after the
    // clock, whose interrupt points it keeps.
    machine_costs costs{cost_model::standard(), clock.points()};
    io_bus bus;
    host::pic pic;
    host::timer timer;
    host::keyboard keyboard;
    host::screen screen;
    host::terminal terminal;
    host::dos dos;

private:
    static machine& first_use();
    static machine* instance_;
    void deliver_pending();
    [[gnu::always_inline]] void deliver_pending_here();  // its body, in relax
    void deliver_pending_looking_first();  // with a delivery gate or a latency
    void log_interrupt(std::uint8_t vector);
    // INT n for a vector found at INTA or by interrupt().
    void take_interrupt(std::uint8_t n) {
        charge(costs.interrupt_entry);
        if (vector_code_[n]) run_handler(*vector_code_[n]);
        else call_as_interrupt(vectors_[n]);  // no code there: the fault is noted
        charge(costs.interrupt_return);
    }
    void slow_point(nanos cost);
    // What slow_point leaves the quick way of the next points: until the
    // next event or the time limit, unless a request can be taken now or
    // every point is to be slow. Also set where events have run outside a
    // point (relax) and where interrupts go off (a handler's entry), so that
    // the next point need not take the slow way to find it out.
    void set_point_deadline() {
        if (slow_interrupt_points || clock.current_pacing() != pacing::max || (if_ && pic.requesting())) {
            clock.need_attention();
        } else {
            clock.set_point_deadline(time_limit > 0 ? time_limit + 1 : clock::never);
        }
    }
    // The interrupt flag; setting it with a request waiting makes the next
    // interrupt point look at the PIC.
    void set_if(bool on) {
        if_ = on;
        if (on && pic.requesting()) clock.need_attention();
    }

    std::vector<std::unique_ptr<uart>> uarts_;

    bool if_ = true;  // a DOS program starts with interrupts enabled
    nanos if_off_since_ = 0;
    nanos longest_if_off_ = 0;
    far_handler vectors_[256]{};
    // The code each vector names, found when the vector or the code is set
    // (null where there is none).
    // Host code at an address: a function of the program, entered through
    // the stub every handler of the program has, or any other code.
    struct code {
        interrupt_fn program = nullptr;
        std::function<void()> fn;  // when program is null
    };
    code* vector_code_[256]{};
    code* code_at(far_handler h) const;
    void run_handler(code& c) {
        bool saved_if = if_;
        if_ = false;
        // Nothing can be taken in here: the points run up to the next event.
        set_point_deadline();
        ++depth_;
        if (c.program) {
            charge(costs.handler_stub);
            c.program();
        } else {
            c.fn();
        }
        --depth_;
        set_if(saved_if);  // IRET
    }
    void place_code(far_handler h, std::string name, code c);
    // Each handler where it stays while it runs, even if replaced meanwhile.
    std::map<std::uint32_t, std::pair<std::string, std::unique_ptr<code>>> code_;
    std::vector<std::unique_ptr<code>> retired_code_;
    struct code_cache_entry {
        std::uint32_t address = 0;
        code* fn = nullptr;
    };
    static constexpr std::size_t code_cache_size = 16;
    code_cache_entry code_cache_[code_cache_size];
    std::map<interrupt_fn, far_handler> program_entries_;
    std::map<std::pair<interrupt_fn, const volatile far_handler*>, far_handler> chained_entries_;
    std::uint16_t next_program_offset_ = 0x0100;
    int depth_ = 0;
};

// Segments where the emulated code lives.
constexpr std::uint16_t bios_segment = 0xF000;
constexpr std::uint16_t program_segment = 0x1000;

}  // namespace host

#endif
