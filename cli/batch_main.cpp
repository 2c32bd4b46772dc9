// The batch command line alone, without the windows: runs where Qt is not built.
#include "cli/batch.h"
#include "imaging/bitmap.h"

int main(int argc, char** argv) {
    qv::KeepFreedMemoryForReuse();
    return qv::RunBatch(argc, argv);
}
