#pragma once
#include <functional>

class QObject;

namespace ft {

// Runs `call` on the thread `receiver` lives in, from its event loop, after the calls queued
// there before it; dropped if the receiver is destroyed first. The hand-over also passes
// through a lock of ours, so that tools that cannot see inside Qt (the thread sanitizer) see
// everything the calling thread did before as done before the call.
void QueueCall(QObject* receiver, std::function<void()> call);

} // namespace ft
