// What the streams and filters keep of the values they compute, so that the
// next voice of a patch reads them instead of computing them again: the
// memos of designs and exponentials (dsp/stream.cpp) and of the ladder's
// pre-warp (dsp/ladder.cpp). Internal to the library.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dsp/detail/same_bits.hpp"

namespace subsynth::detail {

// Whether the calling thread's streams keep values
// (keep_values_on_this_thread(), dsp/stream.hpp).
[[nodiscard]] bool keeps_values();

// A double's bits.
inline std::uint64_t bits(double value) { return same_bits<std::uint64_t>(value); }

// The memory every thread's memos of one kind may hold together, in bytes: a
// thread takes a block's bytes from it before keeping the block and gives them
// back when the block goes, so that the memos' sum does not grow with the
// number of threads, the songs or their length.
class Allowance {
public:
    explicit constexpr Allowance(std::size_t bytes) : left_(bytes) {}

    // Takes `bytes` where that many are left. Returns: whether they were.
    bool take(std::size_t bytes) {
        std::size_t left = left_.load(std::memory_order_relaxed);
        while (left >= bytes) {
            if (left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }

    void give(std::size_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> left_;
};

// What one thread's streams keep of the values they have computed, so that
// the next voice of the same patch reads them instead of computing them
// again. Every value kept is a pure function of a context (an envelope time;
// a design and its fixed arguments) and an index, and is the very double the
// computation gives. The values are kept in blocks of 1024 consecutive indexes
// of one context, made as the runs first meet them, their slots `Slot{}` (the
// empty value) until a run fills them. The blocks of all threads hold at most
// `allowance()`'s bytes.
//
// When none is left, a block a run misses takes the place of one of the
// thread's own that no run has found while the runs missed as many blocks as
// the thread holds, the one of the latest indexes among those: every voice of
// a patch passes its first indexes, fewer reach the later ones, and the
// voices of a chord read a block within a few of each other's misses. Where
// no block is that stale, the run's values are computed and not kept, so that
// runs that sweep more blocks than the allowance holds keep the first ones
// instead of replacing each block before it is read again. A block found
// since the last begin() is never replaced, so the pointers one call of a
// stream holds stay its own.
template <class Key, class Slot, Allowance& (*allowance)()>
class Memo {
public:
    static constexpr std::size_t width = 1024;

    Memo() = default;
    Memo(const Memo&) = delete;
    Memo& operator=(const Memo&) = delete;
    ~Memo() {
        for (const Block& b : blocks_) {
            if (b.slots != nullptr) {
                allowance().give(block_bytes);
            }
        }
    }

    // Starts a call: the blocks it finds stay where they are until the next.
    void begin() { ++epoch_; }

    // The context of `key`, made if new (the context found least recently
    // before this call dropped with its blocks when all are taken); -1 when
    // none can be had.
    int context(const Key& key) {
        int free = -1;
        int oldest = -1;
        for (int i = 0; i < max_contexts; ++i) {
            Context& c = contexts_[static_cast<std::size_t>(i)];
            if (c.in_use && c.key == key) {
                c.used = epoch_;
                return i;
            }
            if (!c.in_use) {
                free = free < 0 ? i : free;
            } else if (c.used < epoch_ &&
                       (oldest < 0 || c.used < contexts_[static_cast<std::size_t>(oldest)].used)) {
                oldest = i;
            }
        }
        const int slot = free >= 0 ? free : oldest;
        if (slot < 0) {
            return -1;
        }
        if (free < 0) {
            drop_blocks_of(slot);
        }
        contexts_[static_cast<std::size_t>(slot)] = {key, epoch_, true};
        return slot;
    }

    // The slots of indexes number * width .. number * width + width - 1 of
    // `context`, made empty if not kept; nullptr where no block can be had.
    Slot* find(int context, std::int64_t number) {
        if (context < 0 || number < 0 || number >= (std::int64_t{1} << 48)) {
            return nullptr;
        }
        const std::uint64_t tag = tag_of(context, number);
        if (const std::size_t i = place_of(tag); i != none) {
            blocks_[i].used = epoch_;
            blocks_[i].seen = misses_;
            return blocks_[i].slots.get();
        }
        ++misses_;
        Block* block = nullptr;
        std::size_t at = 0;
        if (allowance().take(block_bytes)) {
            try {
                // Left uninitialised: every slot is written before it is read.
                auto slots = std::unique_ptr<Slot[]>(new Slot[width]);
                at = free_place();
                block = &blocks_[at];
                block->slots = std::move(slots);
            } catch (const std::bad_alloc&) {
                allowance().give(block_bytes);
                return nullptr;
            }
        } else {
            const std::uint64_t stale = tags_.size();
            for (std::size_t i = 0; i < tags_.size(); ++i) {
                Block& b = blocks_[i];
                if (b.slots != nullptr && b.used < epoch_ && misses_ - b.seen > stale &&
                    (block == nullptr || b.number > block->number)) {
                    block = &b;
                    at = i;
                }
            }
            if (block == nullptr) {
                return nullptr;
            }
        }
        if (tags_[at] != no_tag) {
            unindex(tags_[at]);
            tags_[at] = no_tag;
        }
        if (!index(tag, at)) {
            // No room to find it by: the block stays empty, its place free.
            block->slots.reset();
            block->context = -1;
            tags_[at] = no_tag;
            allowance().give(block_bytes);
            return nullptr;
        }
        std::fill_n(block->slots.get(), width, Slot{});
        block->context = context;
        block->number = number;
        block->used = epoch_;
        block->seen = misses_;
        tags_[at] = tag;
        return block->slots.get();
    }

private:
    static constexpr int max_contexts = 32;
    static constexpr std::size_t block_bytes = width * sizeof(Slot);
    static constexpr std::uint64_t no_tag = ~std::uint64_t{0};

    struct Context {
        Key key{};
        std::uint64_t used = 0;
        bool in_use = false;
    };
    struct Block {
        int context = -1;
        std::int64_t number = -1;
        std::uint64_t used = 0;  // the call that found it last
        std::uint64_t seen = 0;  // the misses before that
        std::unique_ptr<Slot[]> slots;
    };

    static constexpr std::size_t none = ~std::size_t{0};

    static std::uint64_t tag_of(int context, std::int64_t number) {
        return (static_cast<std::uint64_t>(context) << 48) | static_cast<std::uint64_t>(number);
    }

    // The blocks are found by their tags through a table of linear probing,
    // at least twice as many slots as blocks (each a block's place + 1, 0
    // where empty), so that a find costs the same however many blocks the
    // thread holds.
    [[nodiscard]] std::size_t home(std::uint64_t tag) const {
        return static_cast<std::size_t>((tag * 0x9E3779B97F4A7C15U) >> 32) & (index_.size() - 1);
    }

    // The place of the block of `tag`, `none` where no block has it.
    [[nodiscard]] std::size_t place_of(std::uint64_t tag) const {
        if (index_.empty()) {
            return none;
        }
        for (std::size_t i = home(tag);; i = (i + 1) & (index_.size() - 1)) {
            const std::uint32_t at = index_[i];
            if (at == 0) {
                return none;
            }
            if (tags_[at - 1] == tag) {
                return at - 1;
            }
        }
    }

    // Files the block at `place` under `tag`; false where the table cannot
    // grow to hold it.
    bool index(std::uint64_t tag, std::size_t place) {
        if (2 * (indexed_ + 1) > index_.size()) {
            std::vector<std::uint32_t> table;
            try {
                table.assign(std::max<std::size_t>(64, 2 * index_.size()), 0);
            } catch (const std::bad_alloc&) {
                return false;
            }
            index_ = std::move(table);
            for (std::size_t i = 0; i < tags_.size(); ++i) {
                if (tags_[i] != no_tag) {
                    insert(tags_[i], i);
                }
            }
        }
        insert(tag, place);
        ++indexed_;
        return true;
    }

    void insert(std::uint64_t tag, std::size_t place) {
        std::size_t i = home(tag);
        while (index_[i] != 0) {
            i = (i + 1) & (index_.size() - 1);
        }
        index_[i] = static_cast<std::uint32_t>(place + 1);
    }

    // `tag`'s slot emptied, the slots after it in its run moved back so that
    // every tag stays reachable from its home.
    void unindex(std::uint64_t tag) {
        const std::size_t mask = index_.size() - 1;
        std::size_t i = home(tag);
        while (tags_[index_[i] - 1] != tag) {
            i = (i + 1) & mask;
        }
        for (std::size_t j = (i + 1) & mask; index_[j] != 0; j = (j + 1) & mask) {
            const std::size_t h = home(tags_[index_[j] - 1]);
            // The entry at j stays unless its home lies cyclically in (i, j].
            const bool stays = i < j ? (h > i && h <= j) : (h > i || h <= j);
            if (!stays) {
                index_[i] = index_[j];
                i = j;
            }
        }
        index_[i] = 0;
        --indexed_;
    }

    // A place in blocks_ without slots, made if there is none (throws
    // std::bad_alloc when it cannot be).
    std::size_t free_place() {
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (blocks_[i].slots == nullptr) {
                return i;
            }
        }
        blocks_.emplace_back();
        try {
            tags_.push_back(no_tag);
        } catch (const std::bad_alloc&) {
            blocks_.pop_back();
            throw;
        }
        return blocks_.size() - 1;
    }

    void drop_blocks_of(int context) {
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            Block& b = blocks_[i];
            if (b.context == context && b.slots != nullptr) {
                b.slots.reset();
                b.context = -1;
                unindex(tags_[i]);
                tags_[i] = no_tag;
                allowance().give(block_bytes);
            }
        }
    }

    std::array<Context, max_contexts> contexts_{};
    std::vector<Block> blocks_;
    std::vector<std::uint64_t> tags_;   // blocks_[i]'s context and number, no_tag where empty
    std::vector<std::uint32_t> index_;  // the places of the tagged blocks by tag
    std::size_t indexed_ = 0;
    std::uint64_t epoch_ = 1;
    std::uint64_t misses_ = 0;
};

// The allowance of the filters' memos: the swept biquads' designs
// (dsp/stream.cpp) and the ladder's pre-warps (dsp/ladder.cpp) together hold
// at most 16 MiB, all threads together.
Allowance& design_allowance();

}  // namespace subsynth::detail
