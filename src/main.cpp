// Process entry: everything happens in run_application.
#include "app/application.h"

int main(int argc, char** argv) { return bm::run_application(argc, argv); }
