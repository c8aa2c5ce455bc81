package zeb.refocus;

import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

/**
 * The safety net of objects that own native memory: each registered object's release runs once,
 * at {@link Registration#release} or, when the object became unreachable without it, on a daemon
 * thread of this class. A phantom reference per object on one queue: this works on every Android
 * API level the binding supports (24 on), where {@code java.lang.ref.Cleaner} needs API 33.
 */
final class NativeReleaser {
    /** One registered object: its release, run once. */
    static final class Registration extends PhantomReference<Object> {
        private final Runnable release;

        private Registration(Object owner, Runnable release) {
            super(owner, QUEUE);
            this.release = release;
        }

        /** Runs the release unless it has run; the object no longer needs the safety net. */
        void release() {
            if (LIVE.remove(this)) {
                clear();
                release.run();
            }
        }
    }

    private static final ReferenceQueue<Object> QUEUE = new ReferenceQueue<>();
    // The registrations themselves stay reachable until they have run.
    private static final Set<Registration> LIVE = ConcurrentHashMap.newKeySet();

    static {
        Thread thread = new Thread(NativeReleaser::drain, "zeb-refocus-releaser");
        thread.setDaemon(true);
        thread.start();
    }

    private NativeReleaser() {}

    /**
     * Registers {@code owner}, whose {@code release} must not refer to it (or it would never
     * become unreachable).
     */
    static Registration register(Object owner, Runnable release) {
        Registration registration = new Registration(owner, release);
        LIVE.add(registration);
        return registration;
    }

    /** Registrations whose release has not run yet. */
    static int pending() {
        return LIVE.size();
    }

    private static void drain() {
        while (true) {
            try {
                ((Registration) QUEUE.remove()).release();
            } catch (InterruptedException e) {
                // A daemon: it ends with the virtual machine.
            } catch (RuntimeException e) {
                // A failing release must not end the thread that serves every other one.
            }
        }
    }
}
