package de.norbix.kqcommon.tools;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.function.UnaryOperator;
import org.junit.jupiter.api.Test;

/** The transport value of ControllerTransfer: its choices, equality and words, and what UDP refuses. */
class TransportTest {
    @Test
    void eachChoiceIsANewValueAndTheOrderOfChoicesDoesNotMatter() {
        Transport base = Transport.stftp();
        Transport all = base.encrypted().ipv6().largeBlocks();
        assertEquals(base.ipv6().largeBlocks().encrypted(), all);
        assertEquals(all.hashCode(), base.largeBlocks().encrypted().ipv6().hashCode());
        assertEquals(all, all.ipv6(), "a choice made twice is made once");
        assertEquals(Transport.stftp(), base, "the start is left as it was");
        assertFalse(base.isIpv6() || base.isEncrypted());
        assertEquals(512, base.blockSize());
        assertTrue(all.isStftp() && all.isIpv6() && all.isEncrypted());
        assertEquals(16380, all.blockSize());
    }

    @Test
    void theNineTransportsAreDistinctAndSayWhatTheyAre() {
        List<Transport> every = List.of(Transport.udp(), Transport.stftp(), Transport.stftp().ipv6(),
                Transport.stftp().largeBlocks(), Transport.stftp().encrypted(), Transport.stftp().ipv6().largeBlocks(),
                Transport.stftp().ipv6().encrypted(), Transport.stftp().largeBlocks().encrypted(),
                Transport.stftp().ipv6().largeBlocks().encrypted());
        Set<Transport> distinct = new HashSet<>(every);
        assertEquals(every.size(), distinct.size());
        Set<String> words = new HashSet<>();
        for (Transport t : every) words.add(t.toString());
        assertEquals(every.size(), words.size());
        assertEquals("TFTP over UDP", Transport.udp().toString());
        assertEquals("STFTP over TCP, IPv4, 512-byte blocks", Transport.stftp().toString());
        assertEquals("STFTP over TCP, IPv6, 16380-byte blocks, encrypted", every.get(8).toString());
        assertNotEquals(Transport.udp(), Transport.stftp());
        assertFalse(Transport.udp().isStftp());
        assertNotEquals(Transport.udp(), null);
    }

    @Test
    void udpHasNoneOfTheStftpChoices() {
        List<UnaryOperator<Transport>> choices = List.of(Transport::ipv6, Transport::largeBlocks, Transport::encrypted);
        for (UnaryOperator<Transport> choice : choices) {
            IllegalStateException e = assertThrows(IllegalStateException.class, () -> choice.apply(Transport.udp()));
            assertTrue(e.getMessage().startsWith("TFTP over UDP has no "), e.getMessage());
        }
    }

    @Test
    void aMissingTransportIsRefusedBeforeTheTransferStarts() throws Exception {
        ControllerTransfer t = new ControllerTransfer();
        t.cancel();
        assertThrows(NullPointerException.class, () -> t.receive(null, "127.0.0.1", "cfg"));
        assertThrows(NullPointerException.class, () -> t.send(null, "127.0.0.1", "cfg", new byte[1]));
        assertThrows(NullPointerException.class, () -> t.receiveAsync(null, "127.0.0.1", "cfg", Runnable::run));
        assertThrows(NullPointerException.class, () -> t.sendAsync(null, "127.0.0.1", "cfg", new byte[1], Runnable::run));
        // Still unused: its setters take their settings.
        t.deadline(java.time.Duration.ofSeconds(1)).maxBytes(10);
    }
}
