#include "pc/machine.h"

#include <cstdio>
#include <cstdlib>

#include "bios_dos/stop_signals.h"

namespace host {

machine* machine::instance_ = nullptr;

machine& machine::first_use() {
    instance_ = new machine();  // lives until the process ends
    // Loads and stores of shared state take the interrupt points' quick
    // path in place (platform_types.h).
    machine_points = &instance_->clock.points();
    // Settings for checks of the emulation itself, not for users.
    if (const char* path = std::getenv("FLX_INTERRUPT_LOG"); path && *path) {
        instance_->interrupt_log = std::fopen(path, "w");  // flushed by the exit
    }
    if (const char* slow = std::getenv("FLX_SLOW_INTERRUPT_POINTS"); slow && *slow && *slow != '0') {
        instance_->slow_interrupt_points = true;
    }
    return *instance_;
}

void machine::discard() {
    // As before the first machine: the next access of shared state makes one.
    static interrupt_points none_yet;
    machine_points = &none_yet;
    if (instance_ && instance_->interrupt_log) std::fclose(instance_->interrupt_log);  // FLX_INTERRUPT_LOG
    delete instance_;
    instance_ = nullptr;
}

machine::machine()
    : timer(clock, pic, *this, costs),
      keyboard(clock, bus, pic, *this, costs),
      terminal(keyboard, screen),
      dos(*this, keyboard, screen, terminal) {
    far_handler iret = bios_code(0xFF53, "bios_iret", [] {});
    for (int n = 0; n < 256; ++n) set_vector(static_cast<std::uint8_t>(n), iret);
    for (int irq = 2; irq < 8; ++irq) {
        // Departure: a BIOS sends EOI for an IRQ nobody claimed; we also
        // record it, because a correct program never causes one.
        set_vector(static_cast<std::uint8_t>(pic::vector_base + irq),
                   bios_code(static_cast<std::uint16_t>(0xE000 + irq), "bios_unexpected_irq", [this, irq] {
                       // Nothing in service: a spurious IRQ 7.
                       // The BIOS looks at the ISR and sends no EOI.
                       if (!(pic.isr() & (1u << irq))) return;
                       faults.push_back("unexpected IRQ " + std::to_string(irq));
                       pic.out(pic::command_port, pic::OCW2_EOI);
                   }));
    }
    bus.map_device(
        pic::command_port, 1, &pic, [](void* p, std::uint16_t) { return static_cast<host::pic*>(p)->in(pic::command_port); },
        [](void* p, std::uint16_t, std::uint8_t v) {
            host::pic& c = *static_cast<host::pic*>(p);
            if (v == pic::OCW2_EOI) c.end_of_interrupt();  // what every handler writes, in place
            else c.out(pic::command_port, v);
        });
    bus.map_device(
        pic::data_port, 1, this, [](void* m, std::uint16_t) { return static_cast<machine*>(m)->pic.in(pic::data_port); },
        [](void* m, std::uint16_t, std::uint8_t v) {
            machine& pc = *static_cast<machine*>(m);
            char buf[16];
            std::snprintf(buf, sizeof buf, "pic_imr %02X", v);
            pc.note_write(buf);
            pc.pic.out(pic::data_port, v);
        });
    pic.tell(&clock);
    timer.attach();
    keyboard.attach();
}

far_handler machine::program_code(interrupt_fn fn) {
    auto it = program_entries_.find(fn);
    if (it != program_entries_.end()) return it->second;
    far_handler h{next_program_offset_, program_segment};
    next_program_offset_ = static_cast<std::uint16_t>(next_program_offset_ + 0x10);
    place_code(h, "program", code{fn, nullptr});
    program_entries_[fn] = h;
    return h;
}

far_handler machine::program_code_chained(interrupt_fn fn, const volatile far_handler* next) {
    auto key = std::make_pair(fn, next);
    auto it = chained_entries_.find(key);
    if (it != chained_entries_.end()) return it->second;
    far_handler h{next_program_offset_, program_segment};
    next_program_offset_ = static_cast<std::uint16_t>(next_program_offset_ + 0x10);
    place_code(h, "program", code{nullptr, [this, fn, next] {
                                      charge(costs.handler_stub);
                                      fn();
                                      platform_call(costs.far_call);  // PUSHF and the far call
                                      call_as_interrupt(far_handler{next->offset, next->segment});
                                      charge(costs.interrupt_return);
                                  }});
    chained_entries_[key] = h;
    return h;
}

far_handler machine::bios_code(std::uint16_t offset, std::string name,
                               std::function<void()> fn) {
    far_handler h{offset, bios_segment};
    place_code(h, std::move(name), code{nullptr, std::move(fn)});
    return h;
}

void machine::place_code(far_handler h, std::string name, code c) {
    auto& entry = code_[(std::uint32_t{h.segment} << 16) | h.offset];
    // Code replaced while it may be running is kept: handlers run in place.
    if (entry.second) retired_code_.push_back(std::move(entry.second));
    entry = {std::move(name), std::make_unique<code>(std::move(c))};
    for (auto& c : code_cache_) c = {};
    for (int n = 0; n < 256; ++n) vector_code_[n] = code_at(vectors_[n]);
}

machine::code* machine::code_at(far_handler h) const {
    auto it = code_.find((std::uint32_t{h.segment} << 16) | h.offset);
    return it == code_.end() ? nullptr : it->second.second.get();
}

uart& machine::add_uart(std::uint16_t base, int irq) {
    uarts_.push_back(std::make_unique<uart>(clock, pic, irq));
    uart& u = *uarts_.back();
    bus.map_device(
        base, uart::port_count, &u, [](void* d, std::uint16_t offset) { return static_cast<uart*>(d)->read(offset); },
        [](void* d, std::uint16_t offset, std::uint8_t v) { static_cast<uart*>(d)->write(offset, v); });
    return u;
}

void machine::note_vector_write(std::uint8_t n, far_handler h) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "vector %02X %04X:%04X ", n, h.segment, h.offset);
    std::string name = code_name(h);
    note_write(buf + (name.empty() ? std::string("-") : name));
}

std::string machine::code_name(far_handler h) const {
    auto it = code_.find((std::uint32_t{h.segment} << 16) | h.offset);
    return it == code_.end() ? std::string() : it->second.first;
}

void machine::call_as_interrupt(far_handler h) {
    std::uint32_t address = (std::uint32_t{h.segment} << 16) | h.offset;
    // The handlers called most are found without a search (nodes of the
    // code table never move, and an entry is never removed).
    code_cache_entry& cached = code_cache_[(address ^ (address >> 7)) & (code_cache_size - 1)];
    if (cached.fn == nullptr || cached.address != address) {
        auto it = code_.find(address);
        cached = {address, it == code_.end() ? nullptr : it->second.second.get()};
    }
    if (cached.fn == nullptr) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "call to %04X:%04X, where no code is",
                      h.segment, h.offset);
        faults.push_back(buf);
        return;
    }
    run_handler(*cached.fn);
}

void machine::interrupt(std::uint8_t n) { take_interrupt(n); }

void machine::deliver_pending() { deliver_pending_here(); }

inline void machine::deliver_pending_here() {
    // Everything pending at this boundary is taken here, one after another,
    // however many calls the handlers make.
    if (delivery_gate || costs.extra_irq_latency > 0) return deliver_pending_looking_first();
    // Without a gate or a latency nothing happens between the look at the
    // PIC and INTA: INTA alone says whether there was something to take.
    while (if_ && pic.requesting()) {
        auto v = pic.acknowledge();
        if (!v) return;
        if (interrupt_log) log_interrupt(*v);
        take_interrupt(*v);
    }
}

void machine::deliver_pending_looking_first() {
    std::uint64_t boundary = call_count();
    while (if_ && pic.requesting() && pic.pending_vector()) {
        if (delivery_gate && !delivery_gate(boundary)) return;
        charge(costs.extra_irq_latency);
        auto v = pic.acknowledge();
        if (!v) return;
        if (interrupt_log) log_interrupt(*v);
        take_interrupt(*v);
    }
}

void machine::log_interrupt(std::uint8_t vector) {
    std::fprintf(interrupt_log, "%02X %lld %llu\n", unsigned{vector}, static_cast<long long>(clock.now()),
                 static_cast<unsigned long long>(call_count()));
}

void machine::slow_point(nanos cost) {
    if (cost > 0) clock.advance(cost);
    if (time_limit > 0 && clock.now() > time_limit) {
        std::fprintf(stderr, "flx: the emulated PC ran past its time limit\n");
        dos.exit(exit_time_limit, "time-limit");
    }
    stop_point();  // SIGINT, SIGTERM, SIGHUP end the run here
    if (if_ && pic.requesting()) deliver_pending();
    set_point_deadline();
}

void machine::relax() {
    platform_call_from(costs.relax_pass, __builtin_return_address(0));
    stop_point();  // a busy wait on the quick way notices a stop signal too
    if (if_ && pic.requesting() && pic.pending_vector()) return;  // held back by the gate
    terminal.poll_input(0);
    if (!clock.run_next_event()) {
        faults.push_back("busy wait with nothing scheduled");
        std::fprintf(stderr, "flx: the emulated PC has nothing left to happen\n");
        dos.exit(exit_idle, "idle");
    }
    if (if_ && pic.requesting()) deliver_pending_here();
    // The deadline the next point would set after the events that ran here
    // (unless a handler's entry has set it since, and nothing pulled it
    // down to now or before).
    if (clock.points().deadline <= clock.now()) set_point_deadline();
    terminal.refresh();
}

}  // namespace host
