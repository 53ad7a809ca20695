package de.norbix.kqcommon.sim;

import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;

/**
 * How the simulated controller misbehaves in one transfer: a list of rules, each keyed by the
 * kind and block number of a packet the controller is about to send (or has received), plus a
 * few settings for the transfer as a whole.
 *
 * <pre>{@code
 * sim.script("cfg.bin", Script.create()
 *         .on(PacketKind.DATA, 3).drop()                       // DATA 3 lost once: resent after the time-out
 *         .on(PacketKind.ACK, Script.ANY_BLOCK).always().repeat() // every ACK goes twice
 *         .on(PacketKind.DATA, 2).inject(Script.Stranger.ADDRESS, Packets.data(2, junk))
 *         .on(PacketKind.DATA, 5).sendError(0, new byte[] {(byte) 0xC3, 0x28}, false));
 * }</pre>
 *
 * <p>Rules are tried in the order added and every rule that matches a packet acts on it, so
 * two rules on the same packet combine (say, a delay and a repeat). A rule acts on the first
 * packet it matches only, unless {@link RuleBuilder#times(int)} or {@link RuleBuilder#always()}
 * says otherwise; {@link RuleBuilder#skip(int)} lets it pass the first matches by. A
 * retransmission is a new match, so "drop DATA 3" loses one copy and the next goes out.
 * Rules match the packet as the controller built it, before any rule changed it; over STFTP
 * the DATA packets of an encrypted transfer are matched and changed in their encrypted form.
 *
 * <p>A script is copied when a transfer starts; changing it afterwards affects only later
 * transfers. One script may serve many transfers, each with fresh rule counters.
 * Actions marked TFTP or STFTP have no effect on the other transport.
 */
public final class Script {
    /** Matches any block number. */
    public static final int ANY_BLOCK = -1;

    /** Where a stranger sends from: another port of the controller's address, or another address. */
    public enum Stranger { PORT, ADDRESS }

    enum Action {
        DROP, DELAY, REPEAT, FROM_STRANGER, INJECT, REPLACE, OPCODE, BLOCK, BLOCK_OFFSET, ERROR,
        SILENCE, TRICKLE, CLOSE_MID_FRAME, IGNORE, SIGNAL
    }

    static final class Rule {
        final boolean received;
        final PacketKind kind;
        final int block;
        int skip;
        int times = 1;
        Action action;
        long nanos;
        int number;
        byte[] bytes;
        Stranger stranger;
        java.util.concurrent.CountDownLatch latch;

        Rule(boolean received, PacketKind kind, int block) {
            this.received = received;
            this.kind = kind;
            this.block = block;
        }

        boolean matches(byte[] packet) {
            return PacketKind.of(packet) == kind && (block == ANY_BLOCK || Packets.block(packet) == block);
        }
    }

    final List<Rule> rules = new ArrayList<>();
    byte[] refusal;
    boolean neverAnswer;
    int blockSize;
    long closeDelayNanos;
    byte[] trailingBytes;
    long trailingNanos;
    boolean neverRead;
    byte[] content;
    boolean corruptStored;
    /** Writes still to be stored corrupted, for {@link #corruptStored(int)}. */
    final java.util.concurrent.atomic.AtomicInteger corruptionsLeft = new java.util.concurrent.atomic.AtomicInteger();
    long bytesPerSecond;
    double lossPercent;
    long lossSeed;
    int onlyWrite;
    /** Writes that picked this script so far, for {@link #onlyWrite(int)}. */
    final java.util.concurrent.atomic.AtomicInteger writes = new java.util.concurrent.atomic.AtomicInteger();

    private Script() {}

    public static Script create() {
        return new Script();
    }

    /** A rule for packets of {@code kind} with block number (or error code) {@code block} that the controller sends. */
    public RuleBuilder on(PacketKind kind, int block) {
        return new RuleBuilder(this, new Rule(false, kind, block));
    }

    /** A rule for every packet of {@code kind} that the controller sends (any block number). */
    public RuleBuilder on(PacketKind kind) {
        return on(kind, ANY_BLOCK);
    }

    /**
     * A rule for packets the controller receives; its actions are {@link RuleBuilder#ignore()} and
     * {@link RuleBuilder#signal}.
     */
    public RuleBuilder onReceived(PacketKind kind, int block) {
        return new RuleBuilder(this, new Rule(true, kind, block));
    }

    /** Answers the request with this ERROR (standard text bytes, 0-terminated) and ends the transfer. */
    public Script refuse(int code, String text) {
        return refuseWith(Packets.error(code, text));
    }

    /** Answers the request with an ERROR of any text bytes, with or without the 0 byte. */
    public Script refuse(int code, byte[] text, boolean terminated) {
        return refuseWith(Packets.error(code, text, terminated));
    }

    /** Answers the request with exactly these bytes (as a datagram or frame) and ends the transfer. */
    public Script refuseWith(byte[] packet) {
        refusal = packet.clone();
        return this;
    }

    /**
     * Never sends anything: receives and records what the client sends until it sends an
     * ERROR, closes the connection, or the idle time-out of the controller passes.
     */
    public Script neverAnswer() {
        neverAnswer = true;
        return this;
    }

    /** STFTP: this block size instead of the controller's setting (say 512 against a large-block client). */
    public Script blockSize(int size) {
        if (size < 1 || size > 65531) throw new IllegalArgumentException("block size " + size);
        blockSize = size;
        return this;
    }

    /**
     * STFTP: waits this long after the end before closing the connection (a late close); the
     * wait ends early when the client closes first. Think of {@code Duration.ofHours(1)} as never.
     */
    public Script closeDelay(Duration delay) {
        closeDelayNanos = delay.toNanos();
        return this;
    }

    /** STFTP: writes these bytes, unframed, after the end and before closing. */
    public Script trailingBytes(byte[] bytes) {
        return trailingBytes(bytes, Duration.ZERO);
    }

    /**
     * STFTP: writes these bytes, unframed, after the end and before closing, one byte every
     * {@code perByte} (a trickle that outlasts the client, given enough bytes); it stops when
     * the client closes.
     */
    public Script trailingBytes(byte[] bytes, Duration perByte) {
        trailingBytes = bytes.clone();
        trailingNanos = perByte.toNanos();
        return this;
    }

    /**
     * STFTP: accepts the connection and never reads or writes; closes it after the controller's
     * idle time-out. Takes effect only in the default script ({@link SimulatedController#script(Script)})
     * or that of a controller address, since the file name is never read.
     */
    public Script neverRead() {
        neverRead = true;
        return this;
    }

    /** Serves these bytes to a read request instead of the named file (the name need not exist). */
    public Script serve(byte[] bytes) {
        content = bytes.clone();
        return this;
    }

    /** Stores a written file with its first byte inverted, and acknowledges it as usual (a non-empty file). */
    public Script corruptStored() {
        corruptStored = true;
        return this;
    }

    /**
     * Stores the next {@code files} written files that get this script (counted across transfers,
     * from the first that stores a byte) with their first byte inverted, as {@link #corruptStored()}
     * does every one; a read-back then differs.
     */
    public Script corruptStored(int files) {
        if (files < 0) throw new IllegalArgumentException("files " + files);
        corruptionsLeft.set(files);
        return this;
    }

    /** Takes one of the corruptions of {@link #corruptStored(int)}; false when none is left. */
    boolean takeCorruption() {
        return corruptionsLeft.getAndUpdate(n -> Math.max(0, n - 1)) > 0;
    }

    /**
     * Moves at most {@code bytesPerSecond} file bytes a second: each DATA it sends, and each ACK it
     * gives for data it stored, waits until the transfer's bytes so far fit that rate since the
     * request (a resent packet does not wait again). A transfer held back so is never ended as too
     * slow ({@link SimulatedController.Builder#minimumRate}). 0 lifts the limit.
     */
    public Script rate(long bytesPerSecond) {
        if (bytesPerSecond < 0) throw new IllegalArgumentException("rate " + bytesPerSecond);
        this.bytesPerSecond = bytesPerSecond;
        return this;
    }

    /**
     * TFTP: loses each datagram of a transfer, sent or received (after its request), with a chance
     * of {@code percent} in 100, drawn from a generator seeded with {@code seed} afresh for each
     * transfer: the same seed loses the same datagrams of the same exchange.
     */
    public Script lose(double percent, long seed) {
        if (!(percent >= 0 && percent <= 100)) throw new IllegalArgumentException("percent " + percent);
        lossPercent = percent;
        lossSeed = seed;
        return this;
    }

    /**
     * Answers block {@code block} with this ERROR and ends the transfer: 0 is the request (as
     * {@link #refuse(int, String)}), any other the DATA of that number a read would send or the
     * ACK a write would give for it.
     */
    public Script errorAt(int block, int code, String text) {
        if (block < 0 || block > 0xFFFF) throw new IllegalArgumentException("block " + block);
        if (block == 0) return refuse(code, text);
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        on(PacketKind.DATA, block).sendError(code, bytes, true);
        return on(PacketKind.ACK, block).sendError(code, bytes, true);
    }

    /**
     * Cuts an upload after {@code blocks} DATA blocks: in place of their ACK, STFTP closes the
     * connection and TFTP sends nothing more ({@link RuleBuilder#closeMidFrame(int)} with 0).
     * 0 cuts it before the first block.
     */
    public Script failWriteAfter(int blocks) {
        if (blocks < 0 || blocks > 0xFFFF) throw new IllegalArgumentException("blocks " + blocks);
        return on(PacketKind.ACK, blocks).closeMidFrame(0);
    }

    /**
     * Acts on the {@code n}th write request given this script only (counted from 1 across transfers);
     * reads and other writes behave. Set it before handing the script over.
     */
    public Script onlyWrite(int n) {
        if (n < 1) throw new IllegalArgumentException("write " + n);
        onlyWrite = n;
        return this;
    }

    /** Selects packets for a rule, then sets what happens to them. */
    public static final class RuleBuilder {
        private final Script script;
        private final Rule rule;

        RuleBuilder(Script script, Rule rule) {
            this.script = script;
            this.rule = rule;
        }

        /** Acts on {@code n} matching packets (default 1). */
        public RuleBuilder times(int n) {
            if (n < 1) throw new IllegalArgumentException("times " + n);
            rule.times = n;
            return this;
        }

        /** Acts on every matching packet. */
        public RuleBuilder always() {
            rule.times = Integer.MAX_VALUE;
            return this;
        }

        /** Lets the first {@code n} matching packets pass unchanged. */
        public RuleBuilder skip(int n) {
            if (n < 0) throw new IllegalArgumentException("skip " + n);
            rule.skip = n;
            return this;
        }

        private Script add(Action action) {
            if (action != Action.SIGNAL && rule.received != (action == Action.IGNORE)) {
                throw new IllegalStateException(action + " does not apply to " + (rule.received ? "received" : "sent")
                        + " packets");
            }
            rule.action = action;
            script.rules.add(rule);
            return script;
        }

        /** Does not send the packet (the controller's time-out resends it later). */
        public Script drop() {
            return add(Action.DROP);
        }

        /** Sends the packet after {@code delay}. */
        public Script delay(Duration delay) {
            rule.nanos = delay.toNanos();
            return add(Action.DELAY);
        }

        /** Sends the packet twice. */
        public Script repeat() {
            return repeat(1);
        }

        /** Sends the packet {@code extraCopies} more times, right behind it. */
        public Script repeat(int extraCopies) {
            rule.number = extraCopies;
            return add(Action.REPEAT);
        }

        /** TFTP: sends the packet from a stranger's socket instead of the transfer's. */
        public Script fromStranger(Stranger stranger) {
            rule.stranger = stranger;
            return add(Action.FROM_STRANGER);
        }

        /** TFTP: a stranger sends {@code packet} to the client just before this packet goes. */
        public Script inject(Stranger stranger, byte[] packet) {
            rule.stranger = stranger;
            rule.bytes = packet.clone();
            return add(Action.INJECT);
        }

        /**
         * Sends these bytes in place of the packet: any datagram (0 to 3 bytes, a wrong opcode,
         * more than 516 bytes), or over STFTP any frame (the length prefix is that of the bytes,
         * at most 65535).
         */
        public Script replace(byte[] bytes) {
            if (bytes.length > 65535) throw new IllegalArgumentException("longer than a frame");
            rule.bytes = bytes.clone();
            return add(Action.REPLACE);
        }

        /** Sends the packet with this opcode field (0x8004 gives a flagged ACK, 7 an unknown opcode). */
        public Script withOpcode(int opcode) {
            rule.number = opcode;
            return add(Action.OPCODE);
        }

        /** Sends the packet with this block number. */
        public Script withBlock(int block) {
            rule.number = block;
            return add(Action.BLOCK);
        }

        /** Sends the packet with its block number moved by {@code offset} (a jump). */
        public Script blockOffset(int offset) {
            rule.number = offset;
            return add(Action.BLOCK_OFFSET);
        }

        /** Sends an ERROR with the standard text of {@code code} in place of the packet and ends the transfer. */
        public Script sendError(int code) {
            return sendError(code, Packets.errorText(code).getBytes(StandardCharsets.US_ASCII), true);
        }

        /** Sends an ERROR of any text bytes, with or without the 0 byte, in place of the packet; ends the transfer. */
        public Script sendError(int code, byte[] text, boolean terminated) {
            rule.bytes = Packets.error(code, text, terminated);
            return add(Action.ERROR);
        }

        /** Sends neither this packet nor anything after it (as {@link Script#neverAnswer()} from here on). */
        public Script silence() {
            return add(Action.SILENCE);
        }

        /** STFTP: writes the frame one byte at a time, {@code perByte} apart. */
        public Script trickle(Duration perByte) {
            rule.nanos = perByte.toNanos();
            return add(Action.TRICKLE);
        }

        /**
         * STFTP: writes only the first {@code bytes} bytes of the frame (prefix included; 0 closes
         * before it) and closes the connection; ends the transfer. Over TFTP the packet is not
         * sent and the transfer ends: the client hears nothing more.
         */
        public Script closeMidFrame(int bytes) {
            rule.number = bytes;
            return add(Action.CLOSE_MID_FRAME);
        }

        /**
         * Counts {@code latch} down when the controller comes to this packet (about to send it, or
         * having received it), before the other rules act on it, and changes nothing: a test's way
         * to know that a transfer got this far, without a guess at how long that takes.
         */
        public Script signal(java.util.concurrent.CountDownLatch latch) {
            rule.latch = java.util.Objects.requireNonNull(latch, "latch");
            return add(Action.SIGNAL);
        }

        /** For {@link Script#onReceived}: acts as if the packet had not arrived (it is still recorded). */
        public Script ignore() {
            return add(Action.IGNORE);
        }
    }
}
