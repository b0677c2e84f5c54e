// subsynth as an LV2 instrument: the live engine (synth/live.hpp) played from
// an atom port's MIDI, rendered in two channels at the host's rate and block
// sizes, so that its output equals the offline render of the same events.
//
// Ports: 0 the control input (MIDI, patch:Set and patch:Get), 1 the notify
// output (patch:Set of the patch file loaded), 2 and 3 the left and right
// outputs, then one control port per row of live_controls() (synth/live_controls.hpp).
//
// run() allocates nothing, takes no lock and makes no system call. What does
// is left to the worker (LV2 Worker): a patch file read, checked and its
// voices made; a move of the controls made into a prepared patch; a set the
// engine has handed back freed. A prepared set comes back to run(), which
// offers it to the engine and takes it there and then: at the frame of the
// event that asked for it where the host runs the worker at once (offline,
// freewheeling), else at the start of the first run() after the worker ended.
// The notes struck from then on play it; sounding notes keep their own, so a
// move never clicks. The gain control is the output's, ramped (gain_ramp.hpp)
// from the frame it moves at. A control port is read at the start of each
// run(); a patch:Set of a control's URI (urn:subsynth:lv2:control:SYMBOL,
// an atom:Float) moves it at its event's frame.
//
// A program change picks a built-in preset (presets(), synth/presets.hpp):
// program 0 the first, and so on; a program past them plays the loaded patch.
//
// The text of the patch playing is the plugin's state (LV2 State): saved in
// the host's session and read back without its file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "lv2/gain_ramp.hpp"
#include "lv2/uris.hpp"
#include "synth/live.hpp"
#include "synth/live_controls.hpp"
#include "synth/presets.hpp"
#include "synth/toml/patch_file.hpp"

namespace subsynth::lv2 {
namespace {

constexpr std::uint32_t control_port = 0;
constexpr std::uint32_t notify_port = 1;
constexpr std::uint32_t left_port = 2;
constexpr std::uint32_t right_port = 3;
constexpr std::uint32_t first_control_port = 4;

// The longest patch file read, as the command reads them.
constexpr std::size_t max_patch_bytes = std::size_t{1} << 20;
constexpr std::size_t max_path = 4096;

// A message to the worker, copied by the host: only its first `size()` bytes.
struct Request {
    enum class Kind : std::uint32_t { load, move, release, reclaim, path_too_long };
    Kind kind = Kind::move;
    LiveControlValues values{};
    PreparedPatches* set = nullptr;  // release
    std::uint32_t path_size = 0;
    std::array<char, max_path> path{};
    [[nodiscard]] std::uint32_t size() const {
        return static_cast<std::uint32_t>(offsetof(Request, path) + path_size);
    }
};

// The worker's answer: a prepared set, and for a load the file's name.
struct Response {
    enum class Kind : std::uint32_t { loaded, moved };
    Kind kind = Kind::moved;
    PreparedPatches* set = nullptr;
    std::uint32_t path_size = 0;
    std::array<char, max_path> path{};
    [[nodiscard]] std::uint32_t size() const {
        return static_cast<std::uint32_t>(offsetof(Response, path) + path_size);
    }
};

struct Uris {
    LV2_URID atom_path, atom_string, atom_float, atom_urid, atom_sequence, atom_object;
    LV2_URID midi_event, patch_set, patch_get, patch_property, patch_value;
    LV2_URID patch_file, patch_text;
    std::array<LV2_URID, live_control_count> controls{};
};

// Reads a regular file of at most max_patch_bytes, opened without blocking.
std::optional<std::string> read_file(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
    } else if (static_cast<std::uint64_t>(st.st_size) > max_patch_bytes) {
        error = "cannot read " + path + ": larger than 1 MiB, too large for a patch file";
    } else {
        std::array<char, 65536> chunk{};
        for (;;) {
            const ssize_t got = ::read(fd, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = "cannot read " + path + ": " + std::strerror(errno);
                break;
            }
            if (got == 0) break;
            text.append(chunk.data(), static_cast<std::size_t>(got));
            if (text.size() > max_patch_bytes) {
                error = "cannot read " + path + ": larger than 1 MiB, too large for a patch file";
                break;
            }
        }
    }
    ::close(fd);
    if (!error.empty()) return std::nullopt;
    return text;
}

class Plugin {
public:
    Plugin(double rate, const LV2_Feature* const* features, bool& ok);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    void connect(std::uint32_t port, void* data);
    void run(std::uint32_t frames);
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           std::uint32_t size, const void* data);
    LV2_Worker_Status work_response(std::uint32_t size, const void* data);
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

private:
    // The patch of `text` at the plugin's rate and the controls' values,
    // prepared, with the patch before the controls in `base`; nothing with
    // the fault's line in `error`.
    Prepared prepare_text(const std::string& text, const std::string& source,
                          const LiveControlValues& values, std::optional<Patch>& base,
                          std::string& error);
    void log_line(const std::string& line);
    // The sets the engine plays: `main`, and the presets as programs.
    [[nodiscard]] Prepared prepare_patches(const Patch& main) const;
    void render_to(std::uint32_t frame);
    void adopt();
    void schedule(const Request& request);
    void request_move();
    void request_load(const char* path, std::uint32_t size);
    void set_control(std::size_t index, double value);
    void on_object(const LV2_Atom_Object& object);
    void announce(LV2_Atom_Forge& forge);

    int rate_;
    LV2_URID_Map* map_ = nullptr;
    LV2_Worker_Schedule* worker_ = nullptr;
    LV2_Log_Logger logger_{};
    Uris uris_{};
    LV2_Atom_Forge forge_{};  // its URIDs mapped once, outside run()
    std::unique_ptr<LiveEngine> engine_;

    // The ports.
    const LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
    float* left_ = nullptr;
    float* right_ = nullptr;
    std::array<const float*, live_control_count> ports_{};

    // run()'s own state.
    std::array<float, live_control_count> seen_{};  // the ports as last read
    LiveControlValues values_ = default_live_controls();
    GainRamp gain_;
    float* out_left_ = nullptr;
    float* out_right_ = nullptr;
    std::uint32_t done_ = 0;  // frames of this run() rendered
    PreparedPatches* pending_ = nullptr;
    bool waiting_ = false;  // a set offered and not yet taken
    bool move_in_flight_ = false;
    bool move_wanted_ = false;
    bool taken_any_ = false;
    std::int64_t since_reclaim_ = 0;
    bool announce_ = false;
    Response loaded_{};  // the file last loaded, for patch:Set on notify

    // The built-in presets at the plugin's rate, the patches of programs 0
    // and on; made once, then only read.
    std::array<std::optional<Patch>, 128> programs_;

    // The worker's side, and save(): the patch loaded and its text.
    std::mutex library_lock_;
    std::optional<Patch> base_;
    std::string text_;
};

Plugin::Plugin(double rate, const LV2_Feature* const* features, bool& ok)
    : rate_(static_cast<int>(rate)), gain_(rate) {
    ok = false;
    LV2_Log_Log* log = nullptr;
    const char* missing =
        lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &map_, true,
                           LV2_WORKER__schedule, &worker_, true, nullptr);
    lv2_log_logger_init(&logger_, map_, log);
    if (missing != nullptr) {
        lv2_log_error(&logger_, "subsynth: the host lacks the feature %s\n", missing);
        return;
    }
    if (rate_ < min_sample_rate || rate_ > max_sample_rate || rate != rate_) {
        lv2_log_error(&logger_,
                      "subsynth: the sample rate %g Hz is not a whole number from %d to %d\n", rate,
                      min_sample_rate, max_sample_rate);
        return;
    }
    lv2_atom_forge_init(&forge_, map_);
    const auto map = [&](const char* uri) { return map_->map(map_->handle, uri); };
    uris_.atom_path = map(LV2_ATOM__Path);
    uris_.atom_string = map(LV2_ATOM__String);
    uris_.atom_float = map(LV2_ATOM__Float);
    uris_.atom_urid = map(LV2_ATOM__URID);
    uris_.atom_sequence = map(LV2_ATOM__Sequence);
    uris_.atom_object = map(LV2_ATOM__Object);
    uris_.midi_event = map(LV2_MIDI__MidiEvent);
    uris_.patch_set = map(LV2_PATCH__Set);
    uris_.patch_get = map(LV2_PATCH__Get);
    uris_.patch_property = map(LV2_PATCH__property);
    uris_.patch_value = map(LV2_PATCH__value);
    uris_.patch_file = map(patch_file_uri);
    uris_.patch_text = map(patch_text_uri);
    for (std::size_t n = 0; n < live_control_count; ++n) {
        uris_.controls[n] = map(control_uri(live_controls()[n].symbol).c_str());
        seen_[n] = static_cast<float>(live_controls()[n].default_value);
    }
    for (std::size_t p = 0; p < presets().size() && p < programs_.size(); ++p) {
        std::string error;
        programs_[p] = patch_at_rate(presets()[p].patch(), rate_, error);
        if (programs_[p]) programs_[p]->fade = false;
    }
    // The first built-in preset that plays at this rate; at a rate none
    // plays at, a silent voice, until a patch that plays there is loaded.
    Prepared set;
    for (const Preset& preset : presets()) {
        std::optional<Patch> base;
        std::string error;
        set = prepare_text(print_patch(preset.patch()), std::string(preset.name), values_, base,
                           error);
        if (set) {
            base_ = std::move(base);
            text_ = print_patch(preset.patch());
            break;
        }
    }
    if (!set) {
        Patch silent = lowsaw_patch();
        silent.sample_rate = rate_;
        silent.voices.front().filter.reset();
        silent.voices.front().gain = 0.0;
        silent.voices.front().oscillator.frequency.base = rate_ / 8.0;
        set = prepare_patches(silent);
    }
    engine_ = std::make_unique<LiveEngine>(std::move(set), rate_);
    ok = true;
}

Plugin::~Plugin() { PreparedPatchesDelete{}(pending_); }

void Plugin::log_line(const std::string& line) {
    lv2_log_error(&logger_, "subsynth: %s\n", line.c_str());
}

Prepared Plugin::prepare_text(const std::string& text, const std::string& source,
                              const LiveControlValues& values, std::optional<Patch>& base,
                              std::string& error) {
    ParsedPatch parsed = parse_patch(text, source);
    if (!parsed.patch) {
        error = parsed.error;
        return nullptr;
    }
    std::string why;
    base = patch_at_rate(*parsed.patch, rate_, why);
    if (!base) {
        error = source + " at the host's " + std::to_string(rate_) + " Hz: " + why;
        return nullptr;
    }
    // A live session has no end to fade toward.
    base->fade = false;
    const std::optional<Patch> moved = controlled_patch(*base, values, why);
    if (!moved) {
        error = source + " with the controls applied: " + why;
        return nullptr;
    }
    return prepare_patches(*moved);
}

Prepared Plugin::prepare_patches(const Patch& main) const {
    LivePatches patches;
    patches.main = main;
    patches.program = programs_;
    return LiveEngine::prepare(patches, rate_);
}

void Plugin::connect(std::uint32_t port, void* data) {
    switch (port) {
    case control_port: control_ = static_cast<const LV2_Atom_Sequence*>(data); break;
    case notify_port: notify_ = static_cast<LV2_Atom_Sequence*>(data); break;
    case left_port: left_ = static_cast<float*>(data); break;
    case right_port: right_ = static_cast<float*>(data); break;
    default:
        if (port >= first_control_port && port < first_control_port + live_control_count) {
            ports_[port - first_control_port] = static_cast<const float*>(data);
        }
        break;
    }
}

void Plugin::render_to(std::uint32_t frame) {
    if (frame <= done_) return;
    const std::span<float> left(out_left_ + done_, frame - done_);
    const std::span<float> right(out_right_ + done_, frame - done_);
    engine_->render(left, right);
    gain_.apply(left, right);
    done_ = frame;
}

// The set the worker made, offered and taken here; a set offered before and
// not taken (every place for a retired set full) is taken first.
void Plugin::adopt() {
    if (waiting_ && engine_->take_offer()) waiting_ = false;
    if (waiting_ || pending_ == nullptr) return;
    engine_->offer(Prepared(pending_));
    pending_ = nullptr;
    waiting_ = !engine_->take_offer();
    taken_any_ = true;
}

void Plugin::schedule(const Request& request) {
    worker_->schedule_work(worker_->handle, request.size(), &request);
}

void Plugin::request_move() {
    if (move_in_flight_) {
        move_wanted_ = true;
        return;
    }
    Request request;
    request.kind = Request::Kind::move;
    request.values = values_;
    move_in_flight_ = true;
    move_wanted_ = false;
    schedule(request);
    adopt();
}

void Plugin::request_load(const char* path, std::uint32_t size) {
    Request request;
    request.values = values_;
    while (size > 0 && path[size - 1] == '\0') --size;
    if (size >= max_path) {
        request.kind = Request::Kind::path_too_long;
    } else {
        request.kind = Request::Kind::load;
        std::copy(path, path + size, request.path.begin());
        request.path_size = size;
    }
    schedule(request);
    adopt();
}

void Plugin::set_control(std::size_t index, double value) {
    const double clamped = clamp_live_control(index, value);
    if (clamped == values_[index]) return;
    values_[index] = clamped;
    switch (live_controls()[index].kind) {
    case LiveControlKind::patch: request_move(); break;
    case LiveControlKind::output_gain: gain_.set(live_gain_factor(clamped)); break;
    case LiveControlKind::macro: break;
    }
}

void Plugin::on_object(const LV2_Atom_Object& object) {
    if (object.body.otype == uris_.patch_get) {
        announce_ = true;
        return;
    }
    if (object.body.otype != uris_.patch_set) return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(&object, uris_.patch_property, &property, uris_.patch_value, &value, 0);
    if (property == nullptr || value == nullptr || property->type != uris_.atom_urid) return;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    if (key == uris_.patch_file &&
        (value->type == uris_.atom_path || value->type == uris_.atom_string)) {
        request_load(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)), value->size);
        return;
    }
    for (std::size_t n = 0; n < live_control_count; ++n) {
        if (key == uris_.controls[n] && value->type == uris_.atom_float) {
            set_control(n, reinterpret_cast<const LV2_Atom_Float*>(value)->body);
        }
    }
}

void Plugin::announce(LV2_Atom_Forge& forge) {
    if (!announce_ || loaded_.path_size == 0) return;
    LV2_Atom_Forge_Frame frame;
    if (lv2_atom_forge_frame_time(&forge, 0) == 0) return;
    lv2_atom_forge_object(&forge, &frame, 0, uris_.patch_set);
    lv2_atom_forge_key(&forge, uris_.patch_property);
    lv2_atom_forge_urid(&forge, uris_.patch_file);
    lv2_atom_forge_key(&forge, uris_.patch_value);
    lv2_atom_forge_path(&forge, loaded_.path.data(), loaded_.path_size);
    lv2_atom_forge_pop(&forge, &frame);
    announce_ = false;
}

void Plugin::run(std::uint32_t frames) {
    out_left_ = left_;
    out_right_ = right_;
    done_ = 0;
    adopt();
    for (std::size_t n = 0; n < live_control_count; ++n) {
        if (ports_[n] == nullptr || *ports_[n] == seen_[n]) continue;
        seen_[n] = *ports_[n];
        set_control(n, seen_[n]);
    }
    if (control_ != nullptr) {
        LV2_ATOM_SEQUENCE_FOREACH(control_, event) {
            const auto at =
                static_cast<std::uint32_t>(std::clamp<std::int64_t>(event->time.frames, 0, frames));
            render_to(at);
            if (event->body.type == uris_.midi_event && event->body.size >= 1) {
                const auto* bytes =
                    static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&event->body));
                const std::uint8_t data1 = event->body.size > 1 ? bytes[1] : 0;
                const std::uint8_t data2 = event->body.size > 2 ? bytes[2] : 0;
                engine_->handle(bytes[0], data1, data2);
            } else if (event->body.type == uris_.atom_object) {
                on_object(*reinterpret_cast<const LV2_Atom_Object*>(&event->body));
            }
        }
    }
    render_to(frames);
    if (notify_ != nullptr) {
        const std::uint32_t capacity = notify_->atom.size;
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(notify_), capacity);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head(&forge_, &frame, 0);
        announce(forge_);
        lv2_atom_forge_pop(&forge_, &frame);
    }
    // The sets the engine hands back are freed by the worker, about once a second.
    since_reclaim_ += frames;
    if (taken_any_ && since_reclaim_ >= rate_) {
        since_reclaim_ = 0;
        Request request;
        request.kind = Request::Kind::reclaim;
        schedule(request);
    }
}

LV2_Worker_Status Plugin::work(LV2_Worker_Respond_Function respond,
                               LV2_Worker_Respond_Handle handle, std::uint32_t size,
                               const void* data) {
    Request request;
    std::memcpy(&request, data, std::min<std::size_t>(size, sizeof request));
    request.path_size = std::min<std::uint32_t>(request.path_size, max_path - 1);
    Response response;
    try {
        switch (request.kind) {
        case Request::Kind::release:
            PreparedPatchesDelete{}(request.set);
            return LV2_WORKER_SUCCESS;
        case Request::Kind::reclaim: engine_->reclaim(); return LV2_WORKER_SUCCESS;
        case Request::Kind::path_too_long:
            log_line("a patch file's name longer than 4095 bytes (the patch playing goes on)");
            return LV2_WORKER_SUCCESS;
        case Request::Kind::load: {
            const std::string path(request.path.data(), request.path_size);
            std::string error;
            const std::optional<std::string> text = read_file(path, error);
            if (!text) {
                log_line(error + " (the patch playing goes on)");
                break;
            }
            std::optional<Patch> base;
            Prepared set = prepare_text(*text, path, request.values, base, error);
            if (!set) {
                log_line(error + " (the patch playing goes on)");
                break;
            }
            {
                const std::lock_guard<std::mutex> hold(library_lock_);
                base_ = std::move(base);
                text_ = *text;
            }
            response.kind = Response::Kind::loaded;
            response.set = set.release();
            response.path_size = request.path_size;
            std::copy_n(request.path.begin(), request.path_size, response.path.begin());
            break;
        }
        case Request::Kind::move: {
            std::optional<Patch> base;
            {
                const std::lock_guard<std::mutex> hold(library_lock_);
                base = base_;
            }
            response.kind = Response::Kind::moved;
            if (base) {
                std::string error;
                const std::optional<Patch> moved = controlled_patch(*base, request.values, error);
                if (moved) {
                    response.set = prepare_patches(*moved).release();
                } else {
                    log_line("the controls' move: " + error + " (the patch playing goes on)");
                }
            }
            break;
        }
        }
    } catch (const std::bad_alloc&) {
        log_line("out of memory preparing the patch (the patch playing goes on)");
        PreparedPatchesDelete{}(response.set);
        response.set = nullptr;
        if (request.kind != Request::Kind::move) return LV2_WORKER_ERR_UNKNOWN;
    }
    if (request.kind != Request::Kind::move && response.set == nullptr) return LV2_WORKER_SUCCESS;
    if (respond(handle, response.size(), &response) != LV2_WORKER_SUCCESS) {
        PreparedPatchesDelete{}(response.set);
        if (request.kind == Request::Kind::move) return LV2_WORKER_ERR_NO_SPACE;
    }
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Plugin::work_response(std::uint32_t size, const void* data) {
    Response response;
    std::memcpy(&response, data, std::min<std::size_t>(size, sizeof response));
    if (response.kind == Response::Kind::moved) {
        move_in_flight_ = false;
    } else {
        loaded_.path_size = std::min<std::uint32_t>(response.path_size, max_path - 1);
        std::copy_n(response.path.begin(), loaded_.path_size, loaded_.path.begin());
        announce_ = true;
    }
    if (response.set != nullptr) {
        // A newer set replaces one not yet offered, which the worker frees.
        if (pending_ != nullptr) {
            Request release;
            release.kind = Request::Kind::release;
            release.set = pending_;
            schedule(release);
        }
        pending_ = response.set;
    }
    if (move_wanted_) request_move();
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status Plugin::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    const std::lock_guard<std::mutex> hold(library_lock_);
    return store(handle, uris_.patch_text, text_.c_str(), text_.size() + 1, uris_.atom_string,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Plugin::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    const void* value = retrieve(handle, uris_.patch_text, &size, &type, &flags);
    if (value == nullptr) return LV2_STATE_SUCCESS;
    if (type != uris_.atom_string || size > max_patch_bytes + 1) {
        log_line("the saved patch is not a patch's text (the patch playing goes on)");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    std::string text(static_cast<const char*>(value), size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    try {
        std::optional<Patch> base;
        std::string error;
        Prepared set = prepare_text(text, "the saved patch", values_, base, error);
        if (!set) {
            log_line(error + " (the patch playing goes on)");
            return LV2_STATE_ERR_UNKNOWN;
        }
        // Not called beside run(): the engine is replaced whole.
        engine_ = std::make_unique<LiveEngine>(std::move(set), rate_);
        PreparedPatchesDelete{}(pending_);
        pending_ = nullptr;
        waiting_ = false;
        const std::lock_guard<std::mutex> hold(library_lock_);
        base_ = std::move(base);
        text_ = std::move(text);
    } catch (const std::bad_alloc&) {
        log_line("out of memory restoring the patch (the patch playing goes on)");
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

Plugin* self(LV2_Handle handle) { return static_cast<Plugin*>(handle); }

LV2_Handle instantiate(const LV2_Descriptor* /*descriptor*/, double rate,
                       const char* /*bundle_path*/, const LV2_Feature* const* features) {
    try {
        bool ok = false;
        auto plugin = std::make_unique<Plugin>(rate, features, ok);
        return ok ? plugin.release() : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void connect_port(LV2_Handle handle, std::uint32_t port, void* data) {
    self(handle)->connect(port, data);
}
void run(LV2_Handle handle, std::uint32_t frames) { self(handle)->run(frames); }
void cleanup(LV2_Handle handle) { delete self(handle); }

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respond_handle, std::uint32_t size,
                       const void* data) {
    return self(handle)->work(respond, respond_handle, size, data);
}
LV2_Worker_Status work_response(LV2_Handle handle, std::uint32_t size, const void* data) {
    return self(handle)->work_response(size, data);
}
LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      std::uint32_t /*flags*/, const LV2_Feature* const* /*features*/) {
    return self(handle)->save(store, state);
}
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, std::uint32_t /*flags*/,
                         const LV2_Feature* const* /*features*/) {
    return self(handle)->restore(retrieve, state);
}

const void* extension_data(const char* uri) {
    static const LV2_Worker_Interface worker{work, work_response, nullptr};
    static const LV2_State_Interface state{save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

const LV2_Descriptor descriptor{plugin_uri, instantiate, connect_port, nullptr,
                                run,        nullptr,     cleanup,      extension_data};

}  // namespace
}  // namespace subsynth::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &subsynth::lv2::descriptor : nullptr;
}
