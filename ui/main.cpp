#include "ui/dir_watch_app.h"

int main(int argc, char** argv) {
    CDirWatchApp app(argc, argv);
    app.InitInstance();
    return 0;
}
