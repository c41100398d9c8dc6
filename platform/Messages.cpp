/*
 * Carries messages and timer ticks to objects that belong to a thread, each reached through a
 * handle. A shared registry maps handles to slots and threads to their back ends. Posts and
 * cross-thread sends become closures queued on the owner's back end; when that back end runs them,
 * they go through MessageDispatch, which checks that the target is still alive. A back end must
 * exist on a thread before targets are created there. MessageLoop is a back end that runs its
 * queue and timers whenever its thread pumps it.
 */
#include "platform/Messages.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace platform {

// One live or dead target. Deliveries hold a reference, so a message that outlives its target finds a
// dead slot instead of freed memory.
struct TargetSlot {
    MessageTarget* target = nullptr;
    MessageLoopBackend* backend = nullptr;  // null once the back end went away
    // The thread that created the target; sends from it bypass the queue.
    std::thread::id owner;
    bool alive = true;
    int runningElsewhere = 0;              // handlers running while destroyWindow waits
    std::map<uintptr_t, uint64_t> timers;  // timer id -> back-end timer key
};

namespace {

// The mutex guards the maps, the counters and the contents of each slot. Back-end queue locks are
// taken while it is held, so code holding a queue lock must not enter this layer.
struct Layer {
    std::mutex mutex;
    std::condition_variable idle;
    std::unordered_map<uint64_t, std::shared_ptr<TargetSlot>> targets;
    std::unordered_map<std::thread::id, MessageLoopBackend*> backends;
    // Handles count up and are not reused, so a stale handle finds nothing rather than a newer
    // target.
    uint64_t nextHandle = 1;
    uint64_t nextTimerKey = 1;
};

Layer& layer() {
    static Layer* instance = new Layer;  // never destroyed: targets may die during static destruction
    return *instance;
}

// The caller holds l.mutex. The returned reference keeps the slot valid after the unlock, though
// its target may be gone by then.
std::shared_ptr<TargetSlot> findLocked(Layer& l, WindowHandle window) {
    auto it = l.targets.find(window.value());
    return it == l.targets.end() ? nullptr : it->second;
}

// Completes a cross-thread send, also when its delivery is dropped unrun.
struct SendState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    LRESULT result = 0;

    void finish(LRESULT value) {
        {
            std::lock_guard lock(mutex);
            // The first result wins, so the completer's later finish(0) does not overwrite a real
            // answer.
            if (done) return;
            done = true;
            result = value;
        }
        cv.notify_all();
    }
};

// Shared by all copies of a queued delivery. When the last copy goes without having run, or after
// its handler threw, the destructor ends the wait with 0.
struct SendCompleter {
    explicit SendCompleter(std::shared_ptr<SendState> s) : state(std::move(s)) {}
    SendCompleter(const SendCompleter&) = delete;
    SendCompleter& operator=(const SendCompleter&) = delete;
    ~SendCompleter() { state->finish(0); }
    std::shared_ptr<SendState> state;
};

}  // namespace

struct MessageDispatch {
    static LRESULT dispatch(const std::shared_ptr<TargetSlot>& slot, UINT message, WPARAM wParam, LPARAM lParam) {
        Layer& l = layer();
        MessageTarget* target;
        {
            // Testing alive and raising the count under one lock leaves no gap: destroyWindow on
            // another thread either stops this call or waits for it.
            std::lock_guard lock(l.mutex);
            if (!slot->alive) return 0;
            target = slot->target;
            ++slot->runningElsewhere;
        }
        // A destructor does the counting down so that a throwing handler cannot leave
        // destroyWindow waiting forever.
        struct Done {
            Layer& l;
            TargetSlot& slot;
            ~Done() {
                std::lock_guard lock(l.mutex);
                if (--slot.runningElsewhere == 0) l.idle.notify_all();
            }
        } done{l, *slot};
        // Runs without the layer mutex, so a handler may post, send, set timers or destroy its own
        // target. The target may be gone on return and is not touched again.
        return target->onMessage(message, wParam, lParam);
    }

    static void tick(const std::shared_ptr<TargetSlot>& slot, uintptr_t timerId, uint64_t key) {
        MessageLoopBackend* backend = nullptr;
        bool current = false;
        {
            std::lock_guard lock(layer().mutex);
            auto it = slot->timers.find(timerId);
            // The key tells apart timers that reuse an id. If id 1 had key 7, was killed and set
            // again with key 8, a late tick with key 7 is not delivered.
            current = slot->alive && it != slot->timers.end() && it->second == key;
            backend = slot->backend;
        }
        if (current)
            dispatch(slot, WM_TIMER, timerId, 0);
        else if (backend)
            backend->stopTimer(key);  // a stop queued from another thread has not arrived yet
    }
};

// ---- back end registration -------------------------------------------------------------------

MessageLoopBackend::MessageLoopBackend() : thread_(std::this_thread::get_id()) {
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    // When this throws, the destructor does not run, so the first loop's registration stays.
    if (!l.backends.emplace(thread_, this).second) throw std::logic_error("this thread already has a message loop");
}

MessageLoopBackend::~MessageLoopBackend() { detachFromMessageLayer(); }

// Can be called repeatedly. Afterwards posts to this back end's targets return false, and the
// targets themselves stay registered until destroyed.
void MessageLoopBackend::detachFromMessageLayer() {
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    if (detached_) return;
    detached_ = true;
    auto it = l.backends.find(thread_);
    if (it != l.backends.end() && it->second == this) l.backends.erase(it);
    for (auto& [handle, slot] : l.targets)
        if (slot->backend == this) slot->backend = nullptr;
}

MessageLoopBackend* MessageLoopBackend::current() {
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    auto it = l.backends.find(std::this_thread::get_id());
    return it == l.backends.end() ? nullptr : it->second;
}

// ---- targets ------------------------------------------------------------------------------------

MessageTarget::MessageTarget() {
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    auto it = l.backends.find(std::this_thread::get_id());
    // Without a back end there would be nowhere to queue this target's messages.
    if (it == l.backends.end()) throw std::logic_error("a message target needs a message loop on its thread");
    auto slot = std::make_shared<TargetSlot>();
    slot->target = this;
    slot->backend = it->second;
    slot->owner = std::this_thread::get_id();
    handle_ = WindowHandle(l.nextHandle++);
    l.targets.emplace(handle_.value(), std::move(slot));
}

MessageTarget::~MessageTarget() { destroyWindow(); }

// Unregisters the target, stops its timers and, on a foreign thread, waits for running handlers. A
// second call finds no slot and returns.
void MessageTarget::destroyWindow() {
    Layer& l = layer();
    std::unique_lock lock(l.mutex);
    auto slot = findLocked(l, handle_);
    if (!slot) return;
    l.targets.erase(handle_.value());
    // Deliveries already queued still hold the slot; this flag makes dispatch skip them.
    slot->alive = false;
    std::vector<uint64_t> keys;
    for (auto& [id, key] : slot->timers) keys.push_back(key);
    slot->timers.clear();
    MessageLoopBackend* backend = slot->backend;
    const bool onOwner = slot->owner == std::this_thread::get_id();
    // Timers are stopped on the owner's thread, so a foreign thread queues the stop. The lock
    // still held here keeps the back end from detaching meanwhile.
    if (backend && !keys.empty() && !onOwner)
        backend->queueDelivery([backend, keys] {
            for (uint64_t key : keys) backend->stopTimer(key);
        });
    // A handler running on the owner's thread while another thread destroys the target must finish
    // before the object goes; on the owner's own thread the handler is the caller itself.
    if (!onOwner) l.idle.wait(lock, [&] { return slot->runningElsewhere == 0; });
    lock.unlock();
    if (backend && onOwner)
        for (uint64_t key : keys) backend->stopTimer(key);
}

FunctionTarget::FunctionTarget(Handler handler) : handler_(std::move(handler)) {}

// Must happen here, while handler_ still exists; the base destructor runs only after the member is
// gone.
FunctionTarget::~FunctionTarget() { destroyWindow(); }

LRESULT FunctionTarget::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return handler_ ? handler_(message, wParam, lParam) : 0;
}

// ---- messages -----------------------------------------------------------------------------------

bool isWindow(WindowHandle window) {
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    return findLocked(l, window) != nullptr;
}

// True means queued, not handled: the target may still die before its turn, and the message is
// then dropped.
bool postMessage(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam) {
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    auto slot = findLocked(l, window);
    if (!slot || !slot->backend) return false;
    slot->backend->queueDelivery(
        [slot, message, wParam, lParam] { MessageDispatch::dispatch(slot, message, wParam, lParam); });
    return true;
}

namespace {

// Null state: handled at once on this thread (result in *direct) or no such target (false).
bool startSend(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam, std::shared_ptr<SendState>& state,
               LRESULT* direct) {
    Layer& l = layer();
    std::shared_ptr<TargetSlot> slot;
    {
        std::lock_guard lock(l.mutex);
        slot = findLocked(l, window);
        if (!slot || !slot->backend) return false;
        // A thread that queued a message to itself and then waited would never get to run it, so
        // the owner's sends are dispatched directly.
        if (slot->owner != std::this_thread::get_id()) {
            state = std::make_shared<SendState>();
            // The completer sits in a shared_ptr because std::function needs a copyable closure; a
            // copy destroyed early must not complete the send.
            auto completer = std::make_shared<SendCompleter>(state);
            slot->backend->queueDelivery([slot, message, wParam, lParam, completer] {
                completer->state->finish(MessageDispatch::dispatch(slot, message, wParam, lParam));
            });
            return true;
        }
    }
    *direct = MessageDispatch::dispatch(slot, message, wParam, lParam);
    return true;
}

}  // namespace

LRESULT sendMessage(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<SendState> state;
    LRESULT result = 0;
    // 0 can mean no such target, a dropped delivery or a handler that returned 0.
    if (!startSend(window, message, wParam, lParam, state, &result)) return 0;
    if (!state) return result;
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->done; });
    return state->result;
}

bool sendMessageTimeout(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam,
                        std::chrono::milliseconds timeout, LRESULT* result) {
    std::shared_ptr<SendState> state;
    LRESULT direct = 0;
    if (!startSend(window, message, wParam, lParam, state, &direct)) return false;
    if (!state) {
        if (result) *result = direct;
        return true;
    }
    std::unique_lock lock(state->mutex);
    // A time-out does not withdraw the message: it may still run later, and its closure keeps the
    // state alive for that. Direct handling on the owner's thread is not bounded by the time-out.
    if (!state->cv.wait_for(lock, timeout, [&] { return state->done; })) return false;
    if (result) *result = state->result;
    return true;
}

// ---- timers -------------------------------------------------------------------------------------

bool setTimer(WindowHandle window, uintptr_t timerId, uint32_t periodMs) {
    // A period of 0 becomes 1 ms; otherwise the timer would be due again at once on every pass.
    const auto period = std::chrono::milliseconds(std::max<uint32_t>(periodMs, 1));
    Layer& l = layer();
    std::unique_lock lock(l.mutex);
    auto slot = findLocked(l, window);
    if (!slot || !slot->backend) return false;
    // An id already in use keeps its key, so startTimer restarts that timer instead of adding a
    // second one.
    auto [it, added] = slot->timers.try_emplace(timerId, 0);
    if (added) it->second = l.nextTimerKey++;
    const uint64_t key = it->second;
    MessageLoopBackend* backend = slot->backend;
    auto tick = [slot, timerId, key] { MessageDispatch::tick(slot, timerId, key); };
    if (backend->isCurrentThread()) {
        lock.unlock();
        backend->startTimer(key, period, std::move(tick));
    } else {
        // By the time this runs the timer may have been killed or the target destroyed, so the key
        // is checked again before starting.
        backend->queueDelivery([slot, timerId, key, period, backend, tick] {
            bool current;
            {
                std::lock_guard inner(layer().mutex);
                auto found = slot->timers.find(timerId);
                current = slot->alive && found != slot->timers.end() && found->second == key;
            }
            if (current) backend->startTimer(key, period, tick);
        });
    }
    return true;
}

bool killTimer(WindowHandle window, uintptr_t timerId) {
    Layer& l = layer();
    std::unique_lock lock(l.mutex);
    auto slot = findLocked(l, window);
    if (!slot) return false;
    auto it = slot->timers.find(timerId);
    if (it == slot->timers.end()) return false;
    const uint64_t key = it->second;
    // Removing the key takes effect at once: even if the back end fires before the queued stop
    // arrives, tick finds no match.
    slot->timers.erase(it);
    MessageLoopBackend* backend = slot->backend;
    if (!backend) return true;
    if (backend->isCurrentThread()) {
        lock.unlock();
        backend->stopTimer(key);
    } else {
        backend->queueDelivery([backend, key] { backend->stopTimer(key); });
    }
    return true;
}

// ---- the headless loop --------------------------------------------------------------------------

MessageLoop::MessageLoop() = default;

MessageLoop::~MessageLoop() {
    // Detaching comes first so that no other thread can queue to this loop while its members are
    // being torn down.
    detachFromMessageLayer();
    std::deque<std::function<void()>> dropped;
    {
        // The queue is emptied by swap so that the closures are destroyed after mutex_ is
        // released.
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }
    // Destroying the dropped deliveries releases senders still waiting on them.
    dropped.clear();
    timers_.clear();
}

void MessageLoop::checkThread() const {
    if (!isCurrentThread()) throw std::logic_error("a message loop is pumped on its own thread only");
}

void MessageLoop::queueDelivery(std::function<void()> delivery) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(delivery));
    }
    // One notification is enough, since only the loop's own thread waits on cv_.
    cv_.notify_one();
}

// Touches timers_ without a lock, so it must run on the loop's thread. The first tick comes one
// full period from now.
void MessageLoop::startTimer(uint64_t timerKey, std::chrono::milliseconds period, std::function<void()> tick) {
    timers_[timerKey] = Timer{period, std::chrono::steady_clock::now() + period,
                              std::make_shared<std::function<void()>>(std::move(tick))};
}

void MessageLoop::stopTimer(uint64_t timerKey) { timers_.erase(timerKey); }

void MessageLoop::wake() {
    {
        std::lock_guard lock(mutex_);
        // Counting lets pumpUntil tell a real wake from a spurious one when nothing was queued.
        ++wakeCount_;
    }
    cv_.notify_all();
}

// Runs one queued delivery or, when the queue is empty, the timer that has been due longest. False
// means there was nothing to do.
bool MessageLoop::runOne() {
    std::function<void()> delivery;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            // Taken out under the lock but run after it, since the delivery may queue more work
            // here.
            delivery = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    if (delivery) {
        delivery();
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due)) due = it;
    if (due == timers_.end()) return false;
    Timer& timer = due->second;
    // Keep the period's grid, but a loop that fell behind gets one tick, not a burst.
    timer.due += timer.period;
    // With period 100 and due 1000, a tick at 1030 sets 1100. At 1250, 1100 has already passed, so
    // the next is 1350.
    if (timer.due <= now) timer.due = now + timer.period;
    // Sharing the closure keeps it alive if its map entry is erased or replaced during the call.
    auto tick = timer.tick;  // the tick may stop or restart its own timer
    (*tick)();
    return true;
}

bool MessageLoop::pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    checkThread();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate()) return true;
        // The deadline is looked at only once nothing is left to run, so a time-out of 0 still
        // handles pending work.
        if (runOne()) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return predicate();
        auto wakeAt = deadline;
        // Sleeps no longer than the earliest timer allows.
        for (auto& [key, timer] : timers_) wakeAt = std::min(wakeAt, timer.due);
        std::unique_lock lock(mutex_);
        const uint64_t seen = wakeCount_;
        cv_.wait_until(lock, wakeAt, [&] { return !queue_.empty() || wakeCount_ != seen; });
    }
}

void MessageLoop::pumpFor(std::chrono::milliseconds duration) {
    pumpUntil([] { return false; }, duration);
}

size_t MessageLoop::pumpPending() {
    checkThread();
    size_t queued;
    {
        std::lock_guard lock(mutex_);
        queued = queue_.size();
    }
    size_t ran = 0;
    // What handlers post meanwhile waits for the next pump, so a message that reposts itself cannot
    // keep this call running.
    for (; ran < queued; ++ran) {
        std::function<void()> delivery;
        {
            std::lock_guard lock(mutex_);
            // A handler that pumps this loop itself may already have emptied the queue.
            if (queue_.empty()) break;
            delivery = std::move(queue_.front());
            queue_.pop_front();
        }
        delivery();
    }
    const auto now = std::chrono::steady_clock::now();
    // Keys are collected first because a tick may add or erase timers, which could invalidate an
    // iterator over the map.
    std::vector<uint64_t> dueKeys;
    for (auto& [key, timer] : timers_)
        if (timer.due <= now) dueKeys.push_back(key);
    for (uint64_t key : dueKeys) {
        auto it = timers_.find(key);
        // An earlier tick in this pass may have stopped or restarted this timer.
        if (it == timers_.end() || it->second.due > now) continue;
        // Counts from now, unlike runOne, which keeps the timer's grid.
        it->second.due = now + it->second.period;
        auto tick = it->second.tick;
        (*tick)();
        ++ran;
    }
    return ran;
}

}  // namespace platform
