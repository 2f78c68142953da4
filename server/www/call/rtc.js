// The guest's one peer connection, to the studio. The studio offers
// (m-line 0 audio both ways, 1 video to the studio, 2 the data channel);
// the guest answers with its microphone and camera, asks for Opus as the
// studio should send it, and holds ICE candidates that arrive before the
// studio's description is set.

// The Opus parameters of the answer: in-band FEC, at least 128 kb/s, and
// stereo both ways when the microphone is stereo (the studio mix is stereo).
export function tuneOpus(sdp, stereo) {
  const lines = sdp.split('\r\n');
  const map = lines.map((l) => /^a=rtpmap:(\d+) opus\/48000/i.exec(l)).find(Boolean);
  if (!map) return sdp;
  const pt = map[1];
  const want = { minptime: '10', useinbandfec: '1', stereo: '1', 'sprop-stereo': stereo ? '1' : '0', maxaveragebitrate: '128000' };
  const at = lines.findIndex((l) => l.startsWith(`a=fmtp:${pt} `));
  const params = new Map();
  if (at >= 0) {
    for (const p of lines[at].slice(`a=fmtp:${pt} `.length).split(';')) {
      const [k, v = ''] = p.trim().split('=');
      if (k) params.set(k, v);
    }
  }
  for (const [k, v] of Object.entries(want)) params.set(k, v);
  const line = `a=fmtp:${pt} ` + [...params].map(([k, v]) => `${k}=${v}`).join(';');
  if (at >= 0) lines[at] = line;
  else lines.splice(lines.indexOf(map[0]) + 1, 0, line);
  return lines.join('\r\n');
}

// The o= line's session id: a new peer connection on the studio's side has a
// new one; an ICE restart on the same connection keeps it.
export function sessionId(sdp) {
  const m = /^o=\S+ (\S+) /m.exec(sdp);
  return m ? m[1] : '';
}

export class GuestPeer {
  constructor({ ice, relay, stream, send, onTrack, onChannel, onState, early }) {
    this.stream = stream;
    this.send = send;
    this.held = early || [];
    this.dressed = false;
    this.pc = new RTCPeerConnection({ iceServers: ice || [], iceTransportPolicy: relay ? 'relay' : 'all', bundlePolicy: 'max-bundle' });
    this.gathered = 0;
    this.pc.onicecandidate = (e) => {
      if (e.candidate && e.candidate.candidate) this.gathered += 1;
      send({ t: 'ice', candidate: e.candidate ? e.candidate.candidate : '', mline: e.candidate ? e.candidate.sdpMLineIndex ?? 0 : 0 });
      // Gathering over without one address: nothing can reach the studio (a relay
      // that refuses this page's credentials or cannot be reached, when relaying is forced).
      if (!e.candidate && this.gathered === 0) onState('no-route', this);
    };
    // Why a STUN or TURN server failed (401: it refused the credentials).
    this.pc.onicecandidateerror = (e) => console.warn(`tq-guest: ICE server ${e.url} answered ${e.errorCode} ${e.errorText}`);
    this.pc.ontrack = (e) => { if (e.track.kind === 'audio') onTrack(e.streams[0] || new MediaStream([e.track])); };
    this.pc.ondatachannel = (e) => onChannel(e.channel);
    this.pc.onconnectionstatechange = () => onState(this.pc.connectionState);
  }

  async answer(sdp, stereo) {
    await this.pc.setRemoteDescription({ type: 'offer', sdp });
    if (!this.dressed) this.dress();
    for (const c of this.held.splice(0)) await this.addCandidate(c);
    const answer = await this.pc.createAnswer();
    const tuned = { type: 'answer', sdp: tuneOpus(answer.sdp, stereo) };
    await this.pc.setLocalDescription(tuned);
    this.send({ t: 'answer', sdp: this.pc.localDescription.sdp });
  }

  // Puts the microphone on the offer's audio line and the camera on its video line.
  dress() {
    this.dressed = true;
    const mic = this.stream.getAudioTracks()[0];
    const cam = this.stream.getVideoTracks()[0];
    for (const tr of this.pc.getTransceivers()) {
      const kind = tr.receiver.track.kind;
      if (kind === 'audio') {
        tr.direction = 'sendrecv';
        tr.sender.replaceTrack(mic);
      } else if (kind === 'video') {
        tr.direction = cam ? 'sendonly' : 'inactive';
        if (cam) tr.sender.replaceTrack(cam);
        const caps = RTCRtpReceiver.getCapabilities && RTCRtpReceiver.getCapabilities('video');
        const vp8 = caps ? caps.codecs.filter((c) => /vp8$/i.test(c.mimeType)) : [];
        if (vp8.length && tr.setCodecPreferences) {
          try { tr.setCodecPreferences(vp8); } catch (e) { console.warn('tq-guest: VP8 preference', e); }
        }
      }
    }
  }

  async candidate(candidate, mline) {
    const c = { candidate, sdpMLineIndex: mline };
    if (!this.pc.remoteDescription) this.held.push(c);
    else await this.addCandidate(c);
  }

  async addCandidate(c) {
    try {
      await this.pc.addIceCandidate(c.candidate ? c : undefined);
    } catch (e) {
      console.warn('tq-guest: candidate', e);
    }
  }

  close() { this.pc.close(); }
}
