// Large blocks that flx_modem_tcp keeps for reuse in a bank: a modem's flash
// (1.1 MB a stage) comes from memory touched before the ports were
// published and goes back to it, never to the system, and so do the copies
// of the images a modem holds (320 KB). A fresh block costs
// its page faults (a millisecond on a virtual machine) while the thread's
// other modems wait, and an unmap makes every thread's processor flush its
// address translations; allocators give large blocks back to the system.
#ifndef FLX_SIM_MODEM_TCP_MEMORY_H
#define FLX_SIM_MODEM_TCP_MEMORY_H

#include <cstddef>

namespace sim {

// Blocks of at least `big_block` bytes freed from now on are kept, and new
// ones are taken from those kept first (global operator new and delete).
constexpr std::size_t big_block = 256 << 10;
void keep_big_blocks();
// Blocks kept now, for the tests and the figures.
std::size_t big_blocks_kept();

}  // namespace sim

#endif
