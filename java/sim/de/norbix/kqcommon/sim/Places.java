package de.norbix.kqcommon.sim;

import java.net.InetAddress;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;

/**
 * The places of one transport: so many clients served at once in all, so many from one source
 * address at one controller address, and, where the client's owner is known (a local user, see
 * {@link SocketOwners}), so many of one uid at one controller address, so that one client cannot
 * take every place. A known owner's address share is that owner's alone: all local users come from
 * 127.0.0.1, and one user's clients there do not use up another's.
 *
 * <p>A client over its address's share waits a moment for one of its own places: a client that
 * starts its next transfer as soon as its last one ended can be quicker than the controller's
 * thread that gives that place back.
 */
final class Places {
    /** How long a client over its address's share waits for one of its places to free. */
    static final long WAIT_MILLIS = 250;

    /** An address's share; {@code owner} null where it is not known. */
    private record Key(InetAddress controller, InetAddress client, Integer owner) {}

    private record UserKey(InetAddress controller, int owner) {}

    private static final class Waiter {
        final Runnable admitted;
        final Consumer<String> refused;
        ScheduledFuture<?> timeout;

        Waiter(Runnable admitted, Consumer<String> refused) {
            this.admitted = admitted;
            this.refused = refused;
        }
    }

    private final int total;
    private final int perAddress;
    private final int perUser;
    private final ScheduledExecutorService timer;
    private final Map<Key, Integer> byAddress = new HashMap<>();
    private final Map<UserKey, Integer> byUser = new HashMap<>();
    private final Map<Key, ArrayDeque<Waiter>> waiting = new HashMap<>();
    private int taken;

    Places(int total, int perAddress, int perUser, ScheduledExecutorService timer) {
        this.total = total;
        this.perAddress = perAddress;
        this.perUser = perUser;
        this.timer = timer;
    }

    /**
     * Takes a place for {@code client} (whose socket {@code owner} holds, null where unknown) at
     * {@code controller} and runs {@code admitted}, or runs {@code refused} with the reason; either
     * at once on this thread, or (over the address's share) within {@link #WAIT_MILLIS} on another.
     */
    void take(InetAddress controller, InetAddress client, Integer owner, Runnable admitted, Consumer<String> refused) {
        String why;
        synchronized (this) {
            why = tryTake(new Key(controller, client, owner), admitted, refused);
        }
        if (why == null) {
            admitted.run();
        } else if (!why.isEmpty()) {
            refused.accept(why);
        }
    }

    /** null: taken; "": waiting; else why not. */
    private String tryTake(Key k, Runnable admitted, Consumer<String> refused) {
        if (taken >= total) return "too many clients (" + total + " at once)";
        int n = byAddress.getOrDefault(k, 0);
        UserKey user = k.owner() == null ? null : new UserKey(k.controller(), k.owner());
        int ofUser = user == null ? 0 : byUser.getOrDefault(user, 0);
        if (n < perAddress && ofUser >= perUser) {
            return "too many clients of uid " + k.owner() + " (" + perUser + " at once)";
        }
        if (n < perAddress) {
            byAddress.put(k, n + 1);
            if (user != null) byUser.put(user, ofUser + 1);
            taken++;
            return null;
        }
        String why = "too many clients from " + SimulatedController.addressText(k.client()) + " (" + perAddress
                + " at once)";
        ArrayDeque<Waiter> queue = waiting.computeIfAbsent(k, x -> new ArrayDeque<>());
        if (queue.size() >= perAddress) return why;
        Waiter w = new Waiter(admitted, refused);
        queue.addLast(w);
        try {
            w.timeout = timer.schedule(() -> {
                boolean gone;
                synchronized (this) {
                    gone = remove(k, w);
                }
                if (gone) refused.accept(why);
            }, WAIT_MILLIS, TimeUnit.MILLISECONDS);
        } catch (java.util.concurrent.RejectedExecutionException e) {
            remove(k, w);
            return why;
        }
        return "";
    }

    private boolean remove(Key k, Waiter w) {
        ArrayDeque<Waiter> queue = waiting.get(k);
        if (queue == null || !queue.remove(w)) return false;
        if (queue.isEmpty()) waiting.remove(k);
        return true;
    }

    /** Gives back a place that {@link #take} gave; a client waiting for it takes it over. */
    void give(InetAddress controller, InetAddress client, Integer owner) {
        Key k = new Key(controller, client, owner);
        Waiter next = null;
        synchronized (this) {
            ArrayDeque<Waiter> queue = waiting.get(k);
            if (queue != null) {
                next = queue.pollFirst();
                if (queue.isEmpty()) waiting.remove(k);
            }
            if (next == null) {
                int n = byAddress.getOrDefault(k, 0);
                if (n <= 0) return;
                if (n == 1) byAddress.remove(k); else byAddress.put(k, n - 1);
                if (owner != null) {
                    UserKey user = new UserKey(controller, owner);
                    int ofUser = byUser.getOrDefault(user, 0);
                    if (ofUser <= 1) byUser.remove(user); else byUser.put(user, ofUser - 1);
                }
                taken--;
            }
        }
        if (next != null) {
            next.timeout.cancel(false);
            next.admitted.run();
        }
    }

    /** Refuses every waiting client (the controller is closing). */
    void close() {
        List<Waiter> all = new ArrayList<>();
        synchronized (this) {
            for (ArrayDeque<Waiter> q : waiting.values()) all.addAll(q);
            waiting.clear();
        }
        for (Waiter w : all) w.refused.accept("simulated controller closed");
    }
}
