/*
 * Passes MIDI messages through a ring of cells without locks, using a sequence number in each
 * cell. A sender claims a position by compare-exchange, fills the cell and then publishes it; pop
 * takes the cells in position order and hands each back for the next lap. pop claims nothing
 * atomically, so it must stay on one thread.
 */
#include "platform/audio/MIDIEventQueue.h"

namespace plat {

namespace {

std::size_t roundUpToPowerOfTwo(std::size_t n) {
    std::size_t size = 2;
    while (size < n) size <<= 1;
    return size;
}

}  // namespace

MIDIEventQueue::MIDIEventQueue(std::size_t capacity)
    : cells_(std::make_unique<Cell[]>(roundUpToPowerOfTwo(capacity))), mask_(roundUpToPowerOfTwo(capacity) - 1) {
    // A cell is free for the sender whose position equals its sequence, and readable once
    // the sequence is that position + 1.
    for (std::size_t i = 0; i <= mask_; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

MIDIEventQueue::~MIDIEventQueue() = default;

bool MIDIEventQueue::push(const Message& message) noexcept {
    std::size_t position = enqueuePosition_.load(std::memory_order_relaxed);
    Cell* cell;
    for (;;) {
        cell = &cells_[position & mask_];
        const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
        // Zero means the cell is free for this position, negative that it still holds last lap's
        // message (full), positive that another sender took the position.
        const auto difference = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
        if (difference == 0) {
            if (enqueuePosition_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
        } else if (difference < 0) {
            return false;
        } else {
            position = enqueuePosition_.load(std::memory_order_relaxed);
        }
    }
    cell->message = message;
    cell->sequence.store(position + 1, std::memory_order_release);
    return true;
}

bool MIDIEventQueue::pop(Message& message) noexcept {
    Cell& cell = cells_[dequeuePosition_ & mask_];
    const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
    if (sequence != dequeuePosition_ + 1) return false;
    message = cell.message;
    // With 4 cells, reading position 0 stores 4, the next position that maps to this cell.
    cell.sequence.store(dequeuePosition_ + mask_ + 1, std::memory_order_release);
    ++dequeuePosition_;
    return true;
}

}  // namespace plat
