// Keyed row tables mirrored from the store.
#pragma once

// Loads the four tables from the store.
void init_tables();
