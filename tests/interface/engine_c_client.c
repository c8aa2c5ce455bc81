/* A C caller of the engine interface: compiled as C, so the header stays C. */
#include <stdio.h>
#include <string.h>

#include "zeb/engine.h"

int zeb_c_client_run(char* report, size_t size) {
    zeb_engine_options options;
    zeb_engine* engine = NULL;
    zeb_image layout;
    zeb_status status;
    char message[128];

    zeb_engine_options_init(&options);
    options.capacity_width = 320;
    options.capacity_height = 240;
    options.device = "any";
    status = zeb_engine_create(&options, &engine);
    if (status != ZEB_OK) {
        snprintf(report, size, "create: %s", zeb_status_name(status));
        return 1;
    }
    if (zeb_engine_set_aperture(engine, ZEB_APERTURE_CIRCLE, 0.0f, 1.0f) != ZEB_OK ||
        zeb_engine_set_highlights(engine, ZEB_HIGHLIGHTS_MAX + 1.0f) !=
            ZEB_ERROR_INVALID_ARGUMENT ||
        zeb_engine_set_focus_range(engine, ZEB_FOCUS_RANGE_MAX, 0.0f, ZEB_FOCUS_STRENGTH_MAX) !=
            ZEB_OK) {
        snprintf(report, size, "lens settings refused or accepted wrongly");
        zeb_engine_destroy(engine);
        return 1;
    }
    status = zeb_engine_get_output_size(engine, ZEB_FORMAT_NV21, &layout);
    zeb_engine_get_last_error(engine, message, sizeof(message));
    snprintf(report, size, "%s %s %s", zeb_engine_get_device(engine), zeb_status_name(status),
             message[0] == '\0' ? "(no message)" : message);
    zeb_engine_destroy(engine);
    return status == ZEB_ERROR_INVALID_STATE && strncmp(report, "opencl:", 7) == 0 ? 0 : 1;
}
