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
        boolean raw;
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

    ScriptRun(Script script) {
        this.script = script == null ? Script.create() : script;
        this.rules = new ArrayList<>(this.script.rules);
        this.seen = new int[rules.size()];
        this.fired = new int[rules.size()];
    }

    Script script() {
        return script;
    }

    /** What is stored of DATA {@code block} with {@code n} bytes: with {@link Script#corruptStored()}, a copy. */
    byte[] stored(byte[] data, int block, int n) {
        if (!script.corruptStored || block != 1 || n == 0) return data;
        byte[] c = data.clone();
        c[4] ^= (byte) 0xFF;
        return c;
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
            if (fires(i, true, packet)) ignore = true;
        }
        return ignore;
    }

    synchronized Plan plan(byte[] packet) {
        Plan plan = new Plan(packet);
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
                case REPLACE_RAW: plan.bytes = r.bytes.clone(); plan.raw = true; break;
                case OPCODE: plan.bytes = Packets.withOpcode(plan.bytes, r.number); break;
                case BLOCK: plan.bytes = Packets.withBlock(plan.bytes, r.number); break;
                case BLOCK_OFFSET:
                    plan.bytes = Packets.withBlock(plan.bytes, Packets.block(plan.bytes) + r.number);
                    break;
                case ERROR: plan.bytes = r.bytes.clone(); plan.endsTransfer = true; break;
                case SILENCE: plan.drop = true; plan.silenceAfter = true; break;
                case TRICKLE: plan.trickleNanos = r.nanos; break;
                case CLOSE_MID_FRAME: plan.cutAfter = r.number; plan.endsTransfer = true; break;
                default: break;
            }
        }
        return plan;
    }
}
