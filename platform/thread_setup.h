// What each system asks of a program that starts helper threads: where processes fork, a way to
// start afresh in the child; where there are signals, helpers that never take one.
#pragma once

#include <functional>

// Calls onChild in the child of every later fork (nothing where processes do not fork).
void OnForkInChild(void (*onChild)());

// Runs start, which starts threads: they begin with every signal blocked.
void StartThreadsWithoutSignals(const std::function<void()>& start);
