// An offline LV2 host on lilv: loads a plugin by URI from a bundle path,
// feeds it MIDI, patch:Set messages and control port values at chosen frames,
// in blocks of sizes the caller picks, and keeps its two audio outputs. Its
// worker runs at once inside schedule_work (as a host that renders offline
// does), so a prepared patch comes back within the run() that asked for it.
// It saves and restores the plugin's state with lilv, and loads presets.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace subsynth::test {

// Where a thread is: inside a plugin's run() (and the work responses it
// takes there), or in the worker's work, which may allocate.
struct RunPlace {
    // Raised by run_block around run() and end_run(), and lowered before the host reads the notify
    // outputs, since that reading allocates.
    bool run = false;
    // How many schedule_work calls are open on this thread. It is a count, not a flag, because
    // respond sets it aside and puts it back.
    int work = 0;
};
// One copy per thread, so a run() in one thread says nothing about another. The worker here runs
// in the thread of run() itself, which is why the thread alone can't tell the two apart.
inline thread_local RunPlace run_place;
// True inside run() outside the worker's work: where nothing may allocate.
inline bool in_plugin_run() { return run_place.run && run_place.work == 0; }

// One event at an absolute frame of a render. A midi event uses bytes and size, a load uses text,
// and port and set use text and value. Events may be given in any order, as render sorts them.
struct HostEvent {
    enum class Kind { midi, load, port, set };
    std::int64_t at = 0;
    Kind kind = Kind::midi;
    std::array<std::uint8_t, 3> bytes{};
    // The bytes of the message that are sent, from the front of bytes.
    std::uint32_t size = 3;
    std::string text;  // load: the file; port and set: the control's symbol
    float value = 0.0F;
};

inline HostEvent midi_event(std::int64_t at, std::uint8_t status, std::uint8_t data1,
                            std::uint8_t data2) {
    HostEvent e;
    e.at = at;
    e.bytes = {status, data1, data2};
    // Program change (0xC) and channel pressure (0xD) carry one data byte. So 0xC0 shifts to 0xC
    // and gives 2, leaving data2 unsent, while 0x90 shifts to 9 and gives 3.
    e.size = (status >> 4) == 0xC || (status >> 4) == 0xD ? 2 : 3;
    return e;
}

// Owns the lilv world, one plugin instance and every buffer its ports point to. The constructor
// doesn't throw for a missing or refused plugin: check ok() first, and read error() and log() for
// the reason.
class Lv2Host {
public:
    // Instantiates `uri` from the bundles on `lv2_path` at `rate` Hz.
    Lv2Host(const std::string& lv2_path, const std::string& uri, double rate) {
        world_ = lilv_world_new();
        LilvNode* path = lilv_new_string(world_, lv2_path.c_str());
        // Must be set before the bundles are loaded, since the load is what reads the search path.
        lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(world_);
        LilvNode* node = lilv_new_uri(world_, uri.c_str());
        // The plugin belongs to the world and is not freed here; it stays valid until the world is
        // freed.
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
        lilv_node_free(node);
        if (plugin_ == nullptr) {
            error_ = "no plugin " + uri + " on " + lv2_path;
            return;
        }
        // The C callbacks get this object back through their handle. The structs must be filled
        // before the instantiation, because the plugin may map URIs and log from there on.
        map_ = {this, &Lv2Host::map_uri};
        unmap_ = {this, &Lv2Host::unmap_uri};
        log_ = {this, &Lv2Host::log_printf, &Lv2Host::log_vprintf};
        schedule_ = {this, &Lv2Host::schedule_work};
        features_store_ = {{{LV2_URID__map, &map_},
                            {LV2_URID__unmap, &unmap_},
                            {LV2_LOG__log, &log_},
                            {LV2_WORKER__schedule, &schedule_}}};
        // The host features are passed as a list of pointers ended by a null, as LV2 asks. They
        // point into features_store_, which lives as long as the instance.
        for (LV2_Feature& f : features_store_) features_.push_back(&f);
        features_.push_back(nullptr);
        instance_ = lilv_plugin_instantiate(plugin_, rate, features_.data());
        if (instance_ == nullptr) {
            error_ = "the plugin did not instantiate";
            return;
        }
        // Null where the plugin offers no worker interface; run_block tests for that before it
        // calls end_run.
        worker_ = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        // The ports get their buffers before the plugin is activated, and keep them for the host's
        // whole life.
        connect_ports();
        lilv_instance_activate(instance_);
    }
    ~Lv2Host() {
        // The instance goes before the world that holds its plugin's data. After a failed
        // construction there is only the world to free.
        if (instance_ != nullptr) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
        lilv_world_free(world_);
    }
    // A copy would share the instance, and the plugin would go on using the first host's callbacks
    // and buffers.
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    [[nodiscard]] bool ok() const { return instance_ != nullptr; }
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] const std::vector<std::string>& log() const { return lines_; }
    // The paths the plugin's notify outputs have announced by patch:Set.
    [[nodiscard]] const std::vector<std::string>& announced() const { return announced_; }

    // A control input's value from the next run() on.
    bool set_port(const std::string& symbol, float value) {
        // Only control inputs are found here. An unknown symbol changes nothing and returns false.
        const auto found = controls_.find(symbol);
        if (found == controls_.end()) return false;
        // The plugin's port is connected to this very float, so the write is all it takes.
        values_[found->second] = value;
        return true;
    }

    // Renders `length` frames: each event at its frame (a port's value from
    // a block that starts there), in blocks of next_block() frames.
    std::array<std::vector<float>, 2> render(std::vector<HostEvent> events, std::int64_t length,
                                             const std::function<std::uint32_t()>& next_block) {
        // A stable sort keeps events of the same frame in the order given, such as several
        // controls moved at frame 20001.
        std::stable_sort(events.begin(), events.end(),
                         [](const HostEvent& a, const HostEvent& b) { return a.at < b.at; });
        std::array<std::vector<float>, 2> out{std::vector<float>(static_cast<std::size_t>(length)),
                                              std::vector<float>(static_cast<std::size_t>(length))};
        std::size_t next = 0;
        for (std::int64_t first = 0; first < length;) {
            // next_block() must return at least 1, or the loop makes no progress, and at most
            // max_block, the length of the audio buffers. The last block is cut to the render's
            // length.
            std::int64_t end = std::min<std::int64_t>(length, first + next_block());
            // A port moves at a block's start: the block ends before it.
            for (std::size_t e = next; e < events.size() && events[e].at < end; ++e) {
                // Example: with a block from 19968 to 20032 and a port moved at 20000, the block
                // ends at 20000. The next one starts there, the event is no longer past first, and
                // its value is set before that block runs.
                if (events[e].kind == HostEvent::Kind::port && events[e].at > first) {
                    end = events[e].at;
                    break;
                }
            }
            // The forge starts afresh on the same buffer for each block, since the atom input
            // stays connected to it.
            LV2_Atom_Forge forge;
            lv2_atom_forge_init(&forge, &map_);
            lv2_atom_forge_set_buffer(&forge, sequence_.data(), sequence_.size());
            LV2_Atom_Forge_Frame frame;
            lv2_atom_forge_sequence_head(&forge, &frame, 0);
            // Takes the events in [first, end). Frames in the sequence count from the block's
            // start, so an event at 20003 in a block from 19968 is sent at 35.
            while (next < events.size() && events[next].at < end) {
                const HostEvent& e = events[next++];
                add_event(forge, e, e.at - first);
            }
            lv2_atom_forge_pop(&forge, &frame);
            run_block(static_cast<std::uint32_t>(end - first));
            for (std::size_t c = 0; c < 2; ++c) {
                // A plugin with a single audio output fills both channels with it. One with more
                // gives its first two.
                const std::vector<float>& from = audio_[std::min(c, audio_.size() - 1)];
                std::copy_n(from.begin(), end - first, out[c].begin() + first);
            }
            first = end;
        }
        return out;
    }

    // Saves the plugin's state, its ports' values with it, as `dir`/state.ttl.
    bool save(const std::string& dir) {
        // port_value supplies the value of each control port by its symbol, and the plugin's own
        // save adds the rest. The features go along because the plugin may need them while saving.
        LilvState* state = lilv_state_new_from_instance(
            plugin_, instance_, &map_, nullptr, nullptr, nullptr, dir.c_str(), &Lv2Host::port_value,
            this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
        if (state == nullptr) return false;
        const int status =
            lilv_state_save(world_, &map_, &unmap_, state, nullptr, dir.c_str(), "state.ttl");
        // Freed whether or not the write succeeded, so the status is taken first.
        lilv_state_free(state);
        return status == 0;
    }
    // Restores a state saved by save().
    bool restore(const std::string& dir) {
        LilvState* state =
            lilv_state_new_from_file(world_, &map_, nullptr, (dir + "/state.ttl").c_str());
        return apply(state);
    }
    // Applies the preset of `uri`, from the bundles the host loaded.
    bool preset(const std::string& uri) {
        LilvNode* node = lilv_new_uri(world_, uri.c_str());
        // A preset's description may sit in a file that the bundle only refers to. It has to be
        // loaded into the world before a state can be made from it.
        lilv_world_load_resource(world_, node);
        LilvState* state = lilv_state_new_from_world(world_, &map_, node);
        lilv_node_free(node);
        return apply(state);
    }

private:
    struct Port {
        std::uint32_t index;
        enum class Kind { control_in, control_out, audio_in, audio_out, atom_in, atom_out } kind;
    };

    static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri) {
        auto& self = *static_cast<Lv2Host*>(handle);
        // A URI keeps its number for the host's life, so the numbers can be compared between
        // blocks and between host and plugin.
        const auto found = self.urids_.find(uri);
        if (found != self.urids_.end()) return found->second;
        self.uris_.emplace_back(uri);
        // The number is the count after the append: the first URI gets 1, the second 2. LV2 keeps
        // 0 for no URI, so it is never given out.
        const auto id = static_cast<LV2_URID>(self.uris_.size());
        self.urids_.emplace(uri, id);
        return id;
    }
    static const char* unmap_uri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
        auto& self = *static_cast<Lv2Host*>(handle);
        // Undoes the numbering of map_uri: number 1 is uris_[0]. Zero and numbers not yet given
        // out yield null.
        return urid == 0 || urid > self.uris_.size() ? nullptr : self.uris_[urid - 1].c_str();
    }
    static int log_vprintf(LV2_Log_Handle handle, LV2_URID /*type*/, const char* format,
                           va_list args) {
        // A line keeps at most 4095 characters, while the returned n is the full length as
        // vsnprintf counts it. Each call adds one entry to the log, its newline included.
        std::array<char, 4096> line{};
        const int n = std::vsnprintf(line.data(), line.size(), format, args);
        static_cast<Lv2Host*>(handle)->lines_.emplace_back(line.data());
        return n;
    }
    static int log_printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = log_vprintf(handle, type, format, args);
        va_end(args);
        return n;
    }
    static LV2_Worker_Status schedule_work(LV2_Worker_Schedule_Handle handle, std::uint32_t size,
                                           const void* data) {
        auto& self = *static_cast<Lv2Host*>(handle);
        // From here to the decrement, in_plugin_run() is false, so the work may allocate even
        // though run() is still on the stack below it.
        ++run_place.work;
        // The work is done before this returns, so data needs no copy. The handle goes in twice
        // over: it is the host for respond as well.
        const LV2_Worker_Status status = self.worker_->work(
            lilv_instance_get_handle(self.instance_), &Lv2Host::respond, handle, size, data);
        --run_place.work;
        return status;
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size,
                                     const void* data) {
        auto& self = *static_cast<Lv2Host*>(handle);
        // The response is the run context's again.
        const int work = run_place.work;
        // Called from within work(). Example: the count is 1 in the work, 0 while the plugin takes
        // the response, which again must not allocate, and 1 when the work carries on.
        run_place.work = 0;
        const LV2_Worker_Status status =
            self.worker_->work_response(lilv_instance_get_handle(self.instance_), size, data);
        run_place.work = work;
        return status;
    }
    static const void* port_value(const char* symbol, void* user, std::uint32_t* size,
                                  std::uint32_t* type) {
        auto& self = *static_cast<Lv2Host*>(user);
        const auto found = self.controls_.find(symbol);
        // With no such control input, size and type are left unset and lilv gets null for the
        // value.
        if (found == self.controls_.end()) return nullptr;
        *size = sizeof(float);
        *type = map_uri(&self, LV2_ATOM__Float);
        // Points to the live value rather than a copy, so it reads what the port holds at that
        // moment.
        return &self.values_[found->second];
    }
    static void set_port_value(const char* symbol, void* user, const void* value,
                               std::uint32_t size, std::uint32_t type) {
        auto& self = *static_cast<Lv2Host*>(user);
        // Values of another type or size are passed over, as are symbols the plugin doesn't have,
        // which set_port turns down.
        if (size == sizeof(float) && type == map_uri(&self, LV2_ATOM__Float)) {
            self.set_port(symbol, *static_cast<const float*>(value));
        }
    }

    // Takes over the state and frees it. False means there was no state to load; true says nothing
    // of how the plugin received it.
    bool apply(LilvState* state) {
        if (state == nullptr) return false;
        // Sets the ports through set_port_value and hands the plugin its own properties. This
        // happens outside run(), so in_plugin_run() is false throughout.
        lilv_state_restore(state, instance_, &Lv2Host::set_port_value, this, 0, features_.data());
        lilv_state_free(state);
        return true;
    }

    void connect_ports() {
        LilvNode* input = lilv_new_uri(world_, LV2_CORE__InputPort);
        LilvNode* control = lilv_new_uri(world_, LV2_CORE__ControlPort);
        LilvNode* audio = lilv_new_uri(world_, LV2_CORE__AudioPort);
        LilvNode* atom = lilv_new_uri(world_, LV2_ATOM__AtomPort);
        const std::uint32_t count = lilv_plugin_get_num_ports(plugin_);
        std::vector<float> defaults(count);
        lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
        // Sized once for all ports, before any is connected: the plugin holds pointers to these
        // elements, and a later resize could leave them dangling.
        values_.assign(count, 0.0F);
        audio_.reserve(count);
        for (std::uint32_t p = 0; p < count; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, p);
            const bool in = lilv_port_is_a(plugin_, port, input);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
            if (lilv_port_is_a(plugin_, port, control)) {
                values_[p] = defaults[p];
                // Control outputs get a slot in values_ too, but no symbol here, so they can be
                // neither set nor saved.
                if (in) controls_[symbol] = p;
                lilv_instance_connect_port(instance_, p, &values_[p]);
            } else if (lilv_port_is_a(plugin_, port, audio)) {
                // Audio inputs read zeros. The outer vectors may grow while ports are added, since
                // moving a vector keeps its heap buffer and the connected pointer with it.
                std::vector<float>& buffer =
                    in ? silence_.emplace_back(max_block) : audio_.emplace_back(max_block);
                lilv_instance_connect_port(instance_, p, buffer.data());
            } else if (lilv_port_is_a(plugin_, port, atom)) {
                if (in) {
                    // Connected once; render rewrites the contents before each run().
                    lilv_instance_connect_port(instance_, p, sequence_.data());
                } else {
                    notify_.emplace_back(65536);
                    lilv_instance_connect_port(instance_, p, notify_.back().data());
                }
            } else {
                // Ports of other kinds are left without a buffer, which LV2 allows for ports
                // marked as optional.
                lilv_instance_connect_port(instance_, p, nullptr);
            }
        }
        for (LilvNode* n : {input, control, audio, atom}) lilv_node_free(n);
    }

    void add_event(LV2_Atom_Forge& forge, const HostEvent& e, std::int64_t frame) {
        // A port's value is no event in the sequence. It is written at once, which is in time
        // because render began the block at this event's frame.
        if (e.kind == HostEvent::Kind::port) {
            set_port(e.text, e.value);
            return;
        }
        // In a sequence the time stamp comes right before the event's body, so it is written first
        // for MIDI and patch:Set alike.
        lv2_atom_forge_frame_time(&forge, frame);
        if (e.kind == HostEvent::Kind::midi) {
            lv2_atom_forge_atom(&forge, e.size, map_uri(this, LV2_MIDI__MidiEvent));
            // The forge pads the raw bytes to 8, so the next event starts aligned.
            lv2_atom_forge_write(&forge, e.bytes.data(), e.size);
            return;
        }
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, map_uri(this, LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, map_uri(this, LV2_PATCH__property));
        if (e.kind == HostEvent::Kind::load) {
            lv2_atom_forge_urid(&forge, map_uri(this, "urn:subsynth:lv2:patch"));
            lv2_atom_forge_key(&forge, map_uri(this, LV2_PATCH__value));
            // The size leaves out the terminating null, which the forge writes itself.
            lv2_atom_forge_path(&forge, e.text.c_str(), static_cast<std::uint32_t>(e.text.size()));
        } else {
            // The property is named after the symbol: cutoff becomes
            // urn:subsynth:lv2:control:cutoff.
            lv2_atom_forge_urid(&forge,
                                map_uri(this, ("urn:subsynth:lv2:control:" + e.text).c_str()));
            lv2_atom_forge_key(&forge, map_uri(this, LV2_PATCH__value));
            lv2_atom_forge_float(&forge, e.value);
        }
        lv2_atom_forge_pop(&forge, &object);
    }

    void run_block(std::uint32_t frames) {
        for (std::vector<std::uint8_t>& n : notify_) {
            auto* sequence = reinterpret_cast<LV2_Atom*>(n.data());
            // Before each run() an atom output must tell the plugin its room: 65536 bytes less the
            // 8 of the header give 65528. The plugin writes over this, so it is set again for
            // every block.
            sequence->size = static_cast<std::uint32_t>(n.size() - sizeof(LV2_Atom));
            sequence->type = map_uri(this, LV2_ATOM__Chunk);
        }
        run_place.run = true;
        lilv_instance_run(instance_, frames);
        // end_run is optional in the worker interface. It belongs to the run context, so it is
        // called while the run flag is still up.
        if (worker_ != nullptr && worker_->end_run != nullptr) {
            worker_->end_run(lilv_instance_get_handle(instance_));
        }
        run_place.run = false;
        for (std::vector<std::uint8_t>& n : notify_) read_notify(n);
    }

    void read_notify(std::vector<std::uint8_t>& buffer) {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(buffer.data());
        // Still a chunk, as run_block left it, when the plugin wrote no sequence in this block.
        if (sequence->atom.type != map_uri(this, LV2_ATOM__Sequence)) return;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
            if (event->body.type != map_uri(this, LV2_ATOM__Object)) continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != map_uri(this, LV2_PATCH__Set)) continue;
            const LV2_Atom* value = nullptr;
            // Leaves value null where the message has no such key. The closing 0 ends the list of
            // keys.
            lv2_atom_object_get(object, map_uri(this, LV2_PATCH__value), &value, 0);
            if (value != nullptr && value->type == map_uri(this, LV2_ATOM__Path)) {
                announced_.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
            }
        }
    }

public:
    // The size of each audio buffer in frames, and so the largest block next_block() may ask for.
    static constexpr std::uint32_t max_block = 8192;

private:
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    // Null until the instantiation succeeds, which is what ok() reports.
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    std::string error_;
    // The two directions of the URI numbering, from URI to number and from number less one to URI.
    // map_uri extends them together.
    std::map<std::string, LV2_URID> urids_;
    std::vector<std::string> uris_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    LV2_Log_Log log_{};
    LV2_Worker_Schedule schedule_{};
    std::array<LV2_Feature, 4> features_store_{};
    std::vector<const LV2_Feature*> features_;
    // The log and the announced paths add up over all renders of this host; nothing clears them.
    std::vector<std::string> lines_;
    std::vector<std::string> announced_;
    std::map<std::string, std::uint32_t> controls_;
    // Indexed by port number, with an unused slot for each port that isn't a control.
    std::vector<float> values_;
    std::vector<std::vector<float>> audio_;
    std::vector<std::vector<float>> silence_;
    std::vector<std::vector<std::uint8_t>> notify_;
    // The input sequence, 8-byte aligned as atoms are.
    std::vector<std::uint64_t> sequence_words_ = std::vector<std::uint64_t>(1 << 15);
    // Views the words above as bytes, 32768 times 8, or 262144. It must be declared after them,
    // since members are initialized in order of declaration.
    std::span<std::uint8_t> sequence_{reinterpret_cast<std::uint8_t*>(sequence_words_.data()),
                                      sequence_words_.size() * 8};
};

}  // namespace subsynth::test
