package de.norbix.kqcommon.sim;

import java.util.ArrayList;
import java.util.List;

/** A script applied to one transfer: the rules with their own counters. */
final class ScriptRun {
    /** What to do with one packet the controller is about to send. */
    static final class Plan {
        byte[] bytes;
        boolean drop;
        long delayNanos;
        int copies = 1;
        Script.Stranger via;
        final List<Script.Rule> injections = new ArrayList<>();
        boolean endsTransfer;
        boolean silenceAfter;
        long trickleNanos;
        int cutAfter = -1;

        Plan(byte[] bytes) {
            this.bytes = bytes;
        }
    }

    private final Script script;
    private final List<Script.Rule> rules;
    private final int[] seen;
    private final int[] fired;

    private final long startNanos = System.nanoTime();
    private final java.util.Random loss;
    private boolean storedAny;

    ScriptRun(Script script) {
        this.script = script == null ? Script.create() : script;
        this.rules = new ArrayList<>(this.script.rules);
        this.seen = new int[rules.size()];
        this.fired = new int[rules.size()];
        this.loss = this.script.lossPercent > 0 ? new java.util.Random(this.script.lossSeed) : null;
    }

    Script script() {
        return script;
    }

    /**
     * What is stored of a DATA packet with {@code n} bytes: the first one that brings a byte is a
     * copy with that byte inverted when {@link Script#corruptStored()} says so or one of the
     * corruptions of {@link Script#corruptStored(int)} is left for it.
     */
    byte[] stored(byte[] data, int n) {
        if (n == 0 || storedAny) return data;
        storedAny = true;
        if (!script.corruptStored && !script.takeCorruption()) return data;
        byte[] c = data.clone();
        c[4] ^= (byte) 0xFF;
        return c;
    }

    /** Whether {@link Script#rate(long)} holds the transfer back (then it is not too slow of the client's doing). */
    boolean paced() {
        return script.bytesPerSecond > 0;
    }

    /** How long a DATA or ACK must wait once {@code moved} file bytes went across, for {@link Script#rate(long)}. */
    private long paceNanos(long moved) {
        if (script.bytesPerSecond <= 0) return 0;
        long due = (long) Math.min(Long.MAX_VALUE, moved * 1e9 / script.bytesPerSecond);
        return Math.max(0, due - (System.nanoTime() - startNanos));
    }

    /** Whether {@link Script#lose(double, long)} loses the next datagram. */
    synchronized boolean loses() {
        return loss != null && loss.nextDouble() * 100 < script.lossPercent;
    }

    private boolean fires(int i, boolean received, byte[] packet) {
        Script.Rule r = rules.get(i);
        if (r.received != received || !r.matches(packet)) return false;
        seen[i]++;
        if (seen[i] <= r.skip || fired[i] >= r.times) return false;
        fired[i]++;
        return true;
    }

    /** True when a rule says to act as if {@code packet} had not arrived. */
    synchronized boolean ignores(byte[] packet) {
        boolean ignore = false;
        for (int i = 0; i < rules.size(); i++) {
            if (!fires(i, true, packet)) continue;
            Script.Rule r = rules.get(i);
            if (r.action == Script.Action.SIGNAL) {
                r.latch.countDown();
            } else {
                ignore = true;
            }
        }
        return ignore;
    }

    /** The plan for {@code packet}, once {@code moved} file bytes went across in the transfer. */
    synchronized Plan plan(byte[] packet, long moved) {
        Plan plan = new Plan(packet);
        PacketKind kind = PacketKind.of(packet);
        if (kind == PacketKind.DATA || kind == PacketKind.ACK) plan.delayNanos = paceNanos(moved);
        for (int i = 0; i < rules.size(); i++) {
            if (!fires(i, false, packet)) continue;
            Script.Rule r = rules.get(i);
            switch (r.action) {
                case DROP: plan.drop = true; break;
                case DELAY: plan.delayNanos += r.nanos; break;
                case REPEAT: plan.copies += r.number; break;
                case FROM_STRANGER: plan.via = r.stranger; break;
                case INJECT: plan.injections.add(r); break;
                case REPLACE: plan.bytes = r.bytes.clone(); break;
                case OPCODE: plan.bytes = Packets.withOpcode(plan.bytes, r.number); break;
                case BLOCK: plan.bytes = Packets.withBlock(plan.bytes, r.number); break;
                case BLOCK_OFFSET:
                    plan.bytes = Packets.withBlock(plan.bytes, Packets.block(plan.bytes) + r.number);
                    break;
                case ERROR: plan.bytes = r.bytes.clone(); plan.endsTransfer = true; break;
                case SILENCE: plan.drop = true; plan.silenceAfter = true; break;
                case TRICKLE: plan.trickleNanos = r.nanos; break;
                case CLOSE_MID_FRAME: plan.cutAfter = r.number; plan.endsTransfer = true; break;
                case SIGNAL: r.latch.countDown(); break;
                default: break;
            }
        }
        return plan;
    }
}
