// An application of the installed jar: java -Djava.library.path=<libdir> -cp zebrefocus.jar
// JavaConsumer.java
import zeb.refocus.RefocusEngine;

public class JavaConsumer {
    public static void main(String[] args) {
        try (RefocusEngine engine = new RefocusEngine(64, 64, RefocusEngine.Device.ANY)) {
            System.out.println(
                "zebrefocus " + RefocusEngine.version() + " on " + engine.engineInUse());
        }
    }
}
