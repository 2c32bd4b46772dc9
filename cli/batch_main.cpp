// The batch command line alone, without the windows: runs where Qt is not built.
#include "cli/batch.h"

int main(int argc, char** argv) {
    return qv::RunBatch(argc, argv);
}
