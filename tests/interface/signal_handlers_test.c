/* A C program with handlers of its own for the signals an LLVM-based OpenCL driver takes over:
 * after an engine on OpenCL has been created (the driver loads and compiles its kernel) and has
 * rendered, every handler is still the program's. */
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "zeb/engine.h"

static void handler(int signal) { (void)signal; }

static const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL,  SIGQUIT, SIGTERM,
                               SIGINT,  SIGHUP, SIGUSR2, SIGFPE};

int main(void) {
    enum { kWidth = 64, kHeight = 48 };
    static uint8_t photo[kWidth * kHeight * 4], map[kWidth / 4 * kHeight / 4], out[sizeof(photo)];
    zeb_engine_options options;
    zeb_engine* engine = NULL;
    zeb_image photoImage, depthImage, outImage;
    size_t i;
    int failed = 0;

    for (i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(kSignals[i], &action, NULL);
    }
    zeb_engine_options_init(&options);
    options.capacity_width = 320;
    options.capacity_height = 240;
    options.device = "any";
    if (zeb_engine_create(&options, &engine) != ZEB_OK) {
        printf("skipped: no OpenCL device\n");
        return 0;
    }
    for (i = 0; i < sizeof(photo); ++i) photo[i] = (uint8_t)(i * 13u);
    for (i = 0; i < sizeof(map); ++i) map[i] = (uint8_t)(i * 3u);
    zeb_image_init_packed(ZEB_FORMAT_BGRA, kWidth, kHeight, photo, sizeof(photo), &photoImage);
    zeb_image_init_packed(ZEB_FORMAT_GRAY, kWidth / 4, kHeight / 4, map, sizeof(map), &depthImage);
    zeb_image_init_packed(ZEB_FORMAT_BGRA, kWidth, kHeight, out, sizeof(out), &outImage);
    if (zeb_engine_set_image(engine, &photoImage, &depthImage) != ZEB_OK ||
        zeb_engine_render_preview(engine, 10, 10, 1.4f, &outImage) != ZEB_OK) {
        printf("render failed\n");
        failed = 1;
    }
    printf("%s\n", zeb_engine_get_device(engine));
    zeb_engine_destroy(engine);
    for (i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        struct sigaction now;
        sigaction(kSignals[i], NULL, &now);
        if (now.sa_handler != handler) {
            printf("the handler of signal %d was replaced\n", kSignals[i]);
            failed = 1;
        }
    }
    return failed;
}
