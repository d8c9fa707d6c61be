// A device library for the transfer benchmark: it takes any file, so what is timed is the
// agent's fetch and not the reference device's image check.
extern "C" {
__attribute__((visibility("default"))) int bench_flash_size(void *) { return 8 * 1024 * 1024; }
__attribute__((visibility("default"))) int bench_stop_apps() { return 0; }
__attribute__((visibility("default"))) int bench_check_image(char *, int, int kind) { return kind + 1; }
}
