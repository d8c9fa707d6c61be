// Upload transfers. The file-server exchange is not built yet: a transfer that reaches it is
// reported as failed with 9002 through the normal TransferComplete path.
#include <ctime>

#include "logger.h"
#include "transfer.h"

int trf_upload(const TR_upload * /*args*/, int *start_time, int *complete_time) {
  *start_time = static_cast<int>(time(nullptr));
  LOG(LM_SESSION, 1, "Upload is not supported yet\n");
  *complete_time = static_cast<int>(time(nullptr));
  return 9002;
}
