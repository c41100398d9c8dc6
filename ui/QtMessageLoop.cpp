/*
 * Runs the message layer's deliveries and timer ticks on Qt's event loop. Both hang on receiver_,
 * a plain QObject that lives on the thread constructing the loop: deliveries are queued to it,
 * from other threads too, and timers are its children, so the callbacks run on its thread.
 * Instance creates the loop on the GUI thread and ties its life to the application object.
 */
#include "ui/QtMessageLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <stdexcept>

namespace ui {

QtMessageLoop::QtMessageLoop() : receiver_(new QObject) {}

QtMessageLoop::~QtMessageLoop() {
    detachFromMessageLayer();
    for (auto& [key, timer] : timers_) delete timer;
    timers_.clear();
    // Deliveries still queued for the receiver are destroyed unrun with it.
    delete receiver_;
}

void QtMessageLoop::queueDelivery(std::function<void()> delivery) {
    QMetaObject::invokeMethod(
        receiver_, [d = std::move(delivery)]() { d(); }, Qt::QueuedConnection);
}

void QtMessageLoop::startTimer(uint64_t timerKey, std::chrono::milliseconds period, std::function<void()> tick) {
    // Starting a key again replaces its timer; otherwise the old QTimer would tick on with no
    // entry in timers_ to stop it by.
    stopTimer(timerKey);
    auto* timer = new QTimer(receiver_);
    timer->setTimerType(Qt::PreciseTimer);
    // A period of 0 is raised to 1 ms, since a QTimer with interval 0 fires on each pass of the
    // event loop.
    timer->setInterval(static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, period.count())));
    // QTimer never queues missed ticks, which is the merging the message layer asks for.
    QObject::connect(timer, &QTimer::timeout, receiver_, [t = std::move(tick)]() { t(); });
    timers_[timerKey] = timer;
    timer->start();
}

void QtMessageLoop::stopTimer(uint64_t timerKey) {
    auto it = timers_.find(timerKey);
    if (it == timers_.end()) return;
    it->second->stop();
    // A tick may stop its own timer, so the QTimer must outlive the timeout signal being emitted.
    it->second->deleteLater();
    timers_.erase(it);
}

void QtMessageLoop::wake() {
    if (auto* dispatcher = QAbstractEventDispatcher::instance(receiver_->thread())) dispatcher->wakeUp();
}

QtMessageLoop& QtMessageLoop::Instance() {
    auto* app = QCoreApplication::instance();
    if (!app) throw std::logic_error("QtMessageLoop needs a QCoreApplication");
    if (QThread::currentThread() != app->thread()) throw std::logic_error("QtMessageLoop is for the GUI thread");
    if (auto* existing = dynamic_cast<QtMessageLoop*>(platform::MessageLoopBackend::current())) return *existing;
    auto* loop = new QtMessageLoop;
    // Owned by the application: gone when the application object is.
    auto* keeper = new QObject(app);
    QObject::connect(keeper, &QObject::destroyed, [loop]() { delete loop; });
    return *loop;
}

}  // namespace ui
