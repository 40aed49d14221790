#pragma once
// Events of the components and the one place where their handlers run. A
// handler that throws does not end the program: what it threw goes to the
// exception handler that the application installs (the standard exception
// display in the window; a log line in a program without one).
#include <QObject>
#include <functional>

using TObject = QObject;
// An event with no arguments of its own, such as a click.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Runs one event handler; every component raises its events through here.
void Dispatch(const std::function<void()>& handler);

// Called inside a catch block with whatever a handler threw. Without one, the
// exception is dropped.
void SetExceptionHandler(std::function<void()> handler);
// Calls the installed handler (inside a catch block only).
void HandleDispatchException();
