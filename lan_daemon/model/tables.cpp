#include "tables.h"

void init_tables() {}
