// Makes the application object; when Qt cannot reach any window system it prints one line that
// says what is missing and ends the process with exit status 1, instead of Qt's abort.
#pragma once

#include <memory>

#include "ui/dir_watch_app.h"

std::unique_ptr<CDirWatchApp> CreateApplication(int& argc, char** argv);
