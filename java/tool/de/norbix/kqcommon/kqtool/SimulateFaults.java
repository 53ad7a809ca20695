package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.sim.Script;
import de.norbix.kqcommon.sim.SimulatedController;
import java.net.InetAddress;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import picocli.CommandLine.Option;

/**
 * kqtool simulate's faults on command: each option adds to one {@link Script}, given to every
 * controller or to those of --faulty. Each controller gets a script of its own, so that
 * --corrupt-stored counts the files stored at that controller.
 */
final class SimulateFaults {
    @Option(names = "--faulty", paramLabel = "ADDRESS",
            description = "Apply the fault options (--rate, --silent, --error-at, --corrupt-stored,"
                    + " --fail-write-after, --drop) only to this controller address or IPv4 range FIRST-LAST, as"
                    + " --address takes them; repeat it for more. Without it they apply to every controller.")
    List<String> faulty = new ArrayList<>();

    @Option(names = "--rate", paramLabel = "BYTES",
            description = "Fault: each transfer moves at most BYTES a second, or with K or M (1024, 1024^2): the"
                    + " DATA it sends, the ACKs it gives while storing.")
    String rate;

    @Option(names = "--silent",
            description = "Fault: requests are taken and never answered (until the client gives up or"
                    + " --idle-timeout passes).")
    boolean silent;

    @Option(names = "--error-at", paramLabel = "BLOCK:CODE[:TEXT]",
            description = "Fault: answer block BLOCK (0: the request) with ERROR CODE and TEXT (default: the"
                    + " code's standard text), in place of that DATA of a read or the ACK of that DATA of a write.")
    String errorAt;

    @Option(names = "--corrupt-stored", paramLabel = "N",
            description = "Fault: the next N files stored (at each controller) have their first byte flipped,"
                    + " which a read-back then shows.")
    Integer corruptStored;

    @Option(names = "--fail-write-after", paramLabel = "BLOCKS",
            description = "Fault: an upload is cut after BLOCKS blocks: STFTP closes the connection, TFTP sends"
                    + " no more ACKs.")
    Integer failWriteAfter;

    @Option(names = "--drop", paramLabel = "PERCENT",
            description = "Fault: TFTP datagrams of each transfer, sent and received, are lost at this rate"
                    + " (0 to 100), repeatably (--seed).")
    Double drop;

    @Option(names = "--seed", paramLabel = "S",
            description = "With --drop: the seed of the losses; the same seed loses the same datagrams of the"
                    + " same exchange (default: 1).")
    Long seed;

    /** The fault options' values, checked; built once the addresses are known. */
    private long bytesPerSecond;
    private int errorBlock = -1;
    private int errorCode;
    private String errorText;

    /** Whether any fault is asked for. */
    boolean any() {
        return rate != null || silent || errorAt != null || corruptStored != null || failWriteAfter != null
                || drop != null;
    }

    /** Checks the options' values before anything is bound. */
    void check() throws ToolFailure {
        if (!faulty.isEmpty() && !any()) {
            throw ToolFailure.usage("--faulty goes with a fault option (--rate, --silent, ...)");
        }
        if (seed != null && drop == null) throw ToolFailure.usage("--seed goes with --drop");
        if (rate != null) bytesPerSecond = rate(rate);
        if (errorAt != null) {
            String[] parts = errorAt.split(":", 3);
            if (parts.length < 2 || !parts[0].matches("\\d{1,5}") || !parts[1].matches("\\d{1,5}")
                    || Integer.parseInt(parts[0]) > 0xFFFF || Integer.parseInt(parts[1]) > 0xFFFF) {
                throw ToolFailure.usage("--error-at: BLOCK:CODE[:TEXT], BLOCK and CODE 0 to 65535: "
                        + Terminal.excerpt(errorAt));
            }
            errorBlock = Integer.parseInt(parts[0]);
            errorCode = Integer.parseInt(parts[1]);
            errorText = parts.length == 3 ? parts[2] : de.norbix.kqcommon.sim.Packets.errorText(errorCode);
        }
        if (corruptStored != null && corruptStored < 1) throw ToolFailure.usage("--corrupt-stored: at least 1");
        if (failWriteAfter != null && (failWriteAfter < 0 || failWriteAfter > 0xFFFF)) {
            throw ToolFailure.usage("--fail-write-after: 0 to 65535 blocks");
        }
        if (drop != null && !(drop >= 0 && drop <= 100)) throw ToolFailure.usage("--drop: 0 to 100 percent");
    }

    private static long rate(String text) throws ToolFailure {
        String t = text.strip().toUpperCase(Locale.ROOT);
        int shift = t.endsWith("K") ? 10 : t.endsWith("M") ? 20 : 0;
        if (shift > 0) t = t.substring(0, t.length() - 1);
        if (!t.matches("\\d{1,9}") || Long.parseLong(t) == 0) {
            throw ToolFailure.usage("--rate: not a rate of at least 1 byte a second: " + Terminal.excerpt(text));
        }
        return Long.parseLong(t) << shift;
    }

    /** One controller's script of the faults asked for. */
    private Script script() {
        Script s = Script.create();
        if (bytesPerSecond > 0) s.rate(bytesPerSecond);
        if (silent) s.neverAnswer();
        if (errorBlock >= 0) s.errorAt(errorBlock, errorCode, errorText);
        if (corruptStored != null) s.corruptStored(corruptStored);
        if (failWriteAfter != null) s.failWriteAfter(failWriteAfter);
        if (drop != null) s.lose(drop, seed == null ? 1 : seed);
        return s;
    }

    /**
     * Gives the faults to the controllers of --faulty ({@code faultyAddresses}, all of them served)
     * or, without it, to every one.
     */
    void apply(SimulatedController sim, List<InetAddress> faultyAddresses) {
        if (!any()) return;
        if (faulty.isEmpty() && sim.addresses().size() == 1) {
            sim.script(script());  // also what reaches the controller over IPv6
            return;
        }
        for (InetAddress a : faulty.isEmpty() ? sim.addresses() : faultyAddresses) sim.script(a, script());
    }

    /** The ready line's account of the faults: "; faults at 127.0.1.2: ...", or empty without any. */
    String describe() {
        if (!any()) return "";
        List<String> what = new ArrayList<>();
        if (bytesPerSecond > 0) what.add("at most " + bytesPerSecond + " bytes/s");
        if (silent) what.add("silent");
        if (errorBlock >= 0) {
            what.add("ERROR " + errorCode + " \"" + errorText + "\" at " + (errorBlock == 0 ? "the request"
                    : "block " + errorBlock));
        }
        if (corruptStored != null) {
            what.add(corruptStored == 1 ? "the next stored file corrupted" : "the next " + corruptStored
                    + " stored files corrupted");
        }
        if (failWriteAfter != null) what.add("uploads cut after " + failWriteAfter + " blocks");
        if (drop != null) {
            what.add(java.math.BigDecimal.valueOf(drop).stripTrailingZeros().toPlainString()
                    + "% of TFTP datagrams lost (seed " + (seed == null ? 1 : seed) + ")");
        }
        return Terminal.safe("; faults at " + (faulty.isEmpty() ? "every controller" : String.join(" ", faulty)) + ": "
                + String.join(", ", what));
    }
}
