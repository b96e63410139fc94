// The program entry. Command-line arguments are ignored: everything is fixed at build time.

#include "app/app.h"

int main() { return app::run(); }
