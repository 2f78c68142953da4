// The guest's recording pieces in IndexedDB, kept until the studio
// acknowledges them, so a closed tab, a reload or a lost connection loses
// nothing. A piece's key is [room, prio, seq, pi]: the fields the studio's
// acknowledgement carries back, in the order pieces are sent (voice first).
// Per room the store also counts the bytes recorded and acknowledged.
const NAME = 'tq-call-pieces';

function promised(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function done(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error || new Error('aborted'));
  });
}

export class PieceStore {
  static async open() {
    const request = indexedDB.open(NAME, 1);
    request.onupgradeneeded = () => {
      request.result.createObjectStore('pieces', { keyPath: 'key' });
      request.result.createObjectStore('stats', { keyPath: 'room' });
    };
    return new PieceStore(await promised(request));
  }

  constructor(db) { this.db = db; }

  static key(room, h) { return [room, h.prio, h.seq, h.pi]; }

  // Stores one piece and counts its bytes as recorded, in one transaction.
  async put(room, header, data) {
    const tx = this.db.transaction(['pieces', 'stats'], 'readwrite');
    const key = PieceStore.key(room, header);
    const stats = tx.objectStore('stats');
    const old = await promised(tx.objectStore('pieces').get(key));
    tx.objectStore('pieces').put({ key, room, header, data });
    if (!old) {
      const s = (await promised(stats.get(room))) || { room, total: 0, acked: 0 };
      s.total += data.byteLength;
      stats.put(s);
    }
    await done(tx);
  }

  keys(room) {
    const range = IDBKeyRange.bound([room], [room, []]);
    return promised(this.db.transaction('pieces').objectStore('pieces').getAllKeys(range));
  }

  get(key) { return promised(this.db.transaction('pieces').objectStore('pieces').get(key)); }

  // Forgets an acknowledged piece and counts its bytes as acknowledged; an
  // acknowledgement of a piece already gone changes nothing.
  async remove(key) {
    const tx = this.db.transaction(['pieces', 'stats'], 'readwrite');
    const piece = await promised(tx.objectStore('pieces').get(key));
    if (piece) {
      tx.objectStore('pieces').delete(key);
      const stats = tx.objectStore('stats');
      const s = (await promised(stats.get(piece.room))) || { room: piece.room, total: 0, acked: 0 };
      s.acked = Math.min(s.total, s.acked + piece.data.byteLength);
      stats.put(s);
    }
    await done(tx);
    return !!piece;
  }

  async stats(room) {
    const s = await promised(this.db.transaction('stats').objectStore('stats').get(room));
    return s ? { total: s.total, acked: s.acked } : { total: 0, acked: 0 };
  }
}
