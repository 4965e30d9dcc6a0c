// The join page: a pupil's browser joins the share that served it, the way the program
// does. A WebSocket to this host (ws://<host>:<port>/tavro.cn?name=<Base64>&client=<id>
// &web=true), the play-address request, a receive-only WebRTC offer whose answer the
// host passes on from its relay; then the member list every 5 s keeps the socket
// speaking. Questions, files and the host's closing words arrive on the same socket.
//
// Recovery keeps the program's timings: pictures that stop for 3 s show the outage,
// after 32 s a new play is asked for over the socket (3 s for its answer), and a socket
// that is gone gets a new join every 2 s, which counts only when the host proves it is
// the same share: it must name the share's key it named at the first join and sign the
// page's fresh challenge with it (verify.js checks the signature: the LAN's plain http
// offers the page no crypto.subtle).
//
// Everything a peer sends is shown as plain text (textContent, never markup).
'use strict';

(function () {
  const Names = window.QJNames;

  // The program's timings (OutageTimings.h, MeetingViewer.h).
  const kStallMs = 3000;
  const kReplayAfterMs = 32000;
  const kReplayAgainMs = 10000;
  const kPlayAnswerWaitMs = 3000;
  const kRejoinAttemptMs = 2000;
  const kGoneAfterRefusedMs = 10000;
  const kRefusedPatienceMs = 60000;
  const kUnreachedPatienceMs = 180000;
  const kConnectTimeoutMs = 10000;
  const kJoinRetryFirstMs = 500;
  const kJoinRetryMaxMs = 4000;
  const kJoinPatienceMs = 20000;
  const kUserListPeriodMs = 5000;
  const kWatchdogMs = 250;
  // A connection that fails this soon was refused by the address (nothing listens);
  // one that is not answered at all waits out its attempt.
  const kRefusedWithinMs = 1000;

  // The host's close codes (MeetingProtocol.h).
  const kCloseNameMissing = 1001;
  const kClosePolicy = 1008;
  const kCloseTooBig = 1009;
  const kCloseRemoved = 4000;
  const kCloseLocked = 4001;
  const kCloseFull = 4002;
  const kCloseEnded = 4003;
  const kCloseNetworkBusy = 4004;

  const kPlayAddress = 1;
  const kUserList = 2;
  const kFile = 3;
  const kChoiceQuestion = 4;
  const kSdp = 6;
  const kQuestionEnd = 7;
  const kSourceChange = 9;
  // The switch notice: at most this long, and this long after the host said the new
  // source streams when no picture came to take it away.
  const kSwitchNoticeLimitMs = 20000;
  const kSwitchPictureWaitMs = 10000;

  const kShareContext = 'QJScreenShare share identity 1\n';
  const kMaxTitleChars = 64;
  const kMaxFiles = 50;

  const Words = {
    ended: '共享已结束',
    removed: '你已被移出共享',
    locked: '共享已锁定',
    full: '共享人数已满',
    networkBusy: '本网络中尚未连接的加入请求过多，请稍后再试',
    unreachable: '无法连接共享端！',
    interrupted: '网络中断，正在重新连接…',
    noName: '请输入你的名字',
    joining: '正在加入…',
    noH264: '此浏览器无法播放共享画面：它的 WebRTC 不支持 H.264 视频。\n请换用其他浏览器，或安装 QJScreenShare 后加入。',
    noWebRtc: '此浏览器无法播放共享画面：它不支持 WebRTC。\n请换用其他浏览器，或安装 QJScreenShare 后加入。',
    submitted: '已提交',
    questionEnded: '答题已结束',
    chooseOne: '请选择一个选项',
    enterAnswer: '请先输入答案',
  };

  function refusalText(code) {
    switch (code) {
      case kCloseLocked: return Words.locked;
      case kCloseFull: return Words.full;
      case kCloseRemoved: return Words.removed;
      case kCloseNetworkBusy: return Words.networkBusy;
      default: return '';
    }
  }

  const $ = (id) => document.getElementById(id);
  const view = {
    join: $('join-view'), watch: $('watch-view'), end: $('end-view'),
    form: $('join-form'), name: $('name'), joinButton: $('join'), joinStatus: $('join-status'),
    video: $('picture'), loading: $('loading'), interrupted: $('interrupted'), switching: $('switching'), bar: $('bar'),
    title: $('title'), sound: $('sound'), fullscreen: $('fullscreen'), filesButton: $('files-button'),
    question: $('question'), questionTitle: $('question-title'), questionAsked: $('question-asked'),
    choices: $('question-choices'),
    questionText: $('question-text'), questionHint: $('question-hint'),
    questionSubmit: $('question-submit'), questionClose: $('question-close'),
    files: $('files'), fileList: $('file-list'), filesClose: $('files-close'),
    toast: $('toast'), endText: $('end-text'), again: $('again'),
  };

  // What a test (or a curious pupil's console) can read of the page's state.
  const stats = {phase: 'idle', pictures: 0, joins: 0, plays: 0, interrupted: false, endText: '', files: 0,
                 refusedBy: ''};
  window.qjJoinPage = stats;

  const storage = (() => {
    try {
      return window.localStorage;
    } catch (error) {
      return null;
    }
  })();
  const remember = (key, value) => {
    try {
      if (storage) storage.setItem(key, value);
    } catch (error) { /* private mode: nothing is kept */ }
  };
  const recall = (key) => {
    try {
      return storage ? storage.getItem(key) || '' : '';
    } catch (error) {
      return '';
    }
  };

  // This browser's own id among the share's members, kept like the program's client id:
  // the host knows it again whatever its name or address.
  function clientId() {
    let id = recall('qj.client');
    if (!/^[A-Za-z0-9_-]{8,64}$/.test(id)) {
      const bytes = new Uint8Array(16);
      crypto.getRandomValues(bytes);
      id = 'web-' + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
      remember('qj.client', id);
    }
    return id;
  }

  function canPlayH264() {
    if (typeof RTCPeerConnection !== 'function') return 'noWebRtc';
    if (typeof RTCRtpReceiver === 'undefined' || typeof RTCRtpReceiver.getCapabilities !== 'function') return '';
    const caps = RTCRtpReceiver.getCapabilities('video');
    const h264 = caps && caps.codecs.some((codec) => /^video\/h264$/i.test(codec.mimeType));
    return h264 ? '' : 'noH264';
  }

  // ---- the session ----

  let name = '';
  let socket = null;
  let socketOpenedAt = 0;
  let attemptTimer = 0;
  let connection = null;
  let admitted = false;
  let rejoining = false;
  let phase = 'idle';  // idle, joining, playing, replaying, rejoining, ended
  let shareKey = '';
  let challenge = null;
  let lastPictureAt = 0;
  let sawPicture = false;
  let interruptedSince = -1;
  let earliestReplayAt = 0;
  let replayAskedAt = 0;
  let awaitingAnswer = false;
  let joinStartedAt = 0;
  let joinRetryMs = kJoinRetryFirstMs;
  let rejoinStartedAt = -1;
  let refusedSince = -1;
  let lastAttemptAt = -1;
  let listTimer = 0;
  let watchdogTimer = 0;
  let frameWatchStarted = false;

  const now = () => performance.now();

  function setPhase(next) {
    phase = next;
    stats.phase = next;
  }

  function show(screen) {
    view.join.hidden = screen !== 'join';
    view.watch.hidden = screen !== 'watch';
    view.end.hidden = screen !== 'end';
  }

  function send(type, data) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return false;
    socket.send(JSON.stringify({type: type, data: data, error_code: 0, error: ''}));
    return true;
  }

  function socketUrl() {
    const query = 'name=' + encodeURIComponent(Names.base64Utf8(name)) + '&client=' + encodeURIComponent(clientId()) +
                  '&web=true';
    return 'ws://' + location.host + '/tavro.cn?' + query;
  }

  function dropSocket() {
    clearTimeout(attemptTimer);
    attemptTimer = 0;
    if (!socket) return;
    const old = socket;
    socket = null;
    old.onopen = old.onmessage = old.onclose = old.onerror = null;
    try {
      old.close();
    } catch (error) { /* already closed */ }
  }

  function openSocket(limitMs, onFailed) {
    dropSocket();
    const attempt = new WebSocket(socketUrl());
    const startedAt = now();
    let opened = false;
    socket = attempt;
    attemptTimer = setTimeout(() => {
      if (socket !== attempt || opened) return;
      dropSocket();
      onFailed({answered: false, refused: false, code: 0});
    }, limitMs);
    attempt.onopen = () => {
      if (socket !== attempt) return;
      opened = true;
      socketOpenedAt = now();
      requestPlayAddress();
    };
    attempt.onmessage = (event) => {
      if (socket === attempt) onText(event.data);
    };
    attempt.onclose = (event) => {
      if (socket !== attempt) return;
      socket = null;
      clearTimeout(attemptTimer);
      if (!admitted || phase === 'rejoining') {
        onFailed({answered: opened, refused: !opened && now() - startedAt < kRefusedWithinMs, code: event.code});
      } else {
        onSocketLost(event.code);
      }
    };
  }

  function requestPlayAddress() {
    if (rejoining && shareKey) {
      challenge = new Uint8Array(32);
      crypto.getRandomValues(challenge);
      let binary = '';
      for (const byte of challenge) binary += String.fromCharCode(byte);
      send(kPlayAddress, JSON.stringify({challenge: btoa(binary)}));
    } else {
      challenge = null;
      send(kPlayAddress, '');
    }
  }

  // ---- the first join ----

  function startJoin() {
    const unsupported = canPlayH264();
    if (unsupported) {
      view.joinStatus.className = 'status';
      view.joinStatus.textContent = Words[unsupported];
      stats.endText = Words[unsupported];
      return;
    }
    name = view.name.value.trim();
    if (!name) {
      view.joinStatus.className = 'status';
      view.joinStatus.textContent = Words.noName;
      view.name.focus();
      return;
    }
    remember('qj.name', name);
    view.joinButton.disabled = true;
    view.joinStatus.className = 'status busy';
    view.joinStatus.textContent = Words.joining;
    admitted = false;
    rejoining = false;
    shareKey = '';
    stats.joins += 1;
    joinStartedAt = now();
    joinRetryMs = kJoinRetryFirstMs;
    setPhase('joining');
    openSocket(kConnectTimeoutMs, onJoinFailed);
  }

  function onJoinFailed(failure) {
    const forNow = failure.code === kCloseNetworkBusy || failure.code === kCloseFull || failure.code === kClosePolicy;
    const hungUp = !failure.answered && failure.code === 1006 && !failure.refused;
    if ((forNow || hungUp) && now() - joinStartedAt + joinRetryMs < kJoinPatienceMs) {
      const wait = joinRetryMs;
      joinRetryMs = Math.min(2 * joinRetryMs, kJoinRetryMaxMs);
      setTimeout(() => {
        if (phase === 'joining') openSocket(kConnectTimeoutMs, onJoinFailed);
      }, wait);
      return;
    }
    setPhase('idle');
    view.joinButton.disabled = false;
    view.joinStatus.className = 'status';
    view.joinStatus.textContent = refusalText(failure.code) || Words.unreachable;
    stats.endText = view.joinStatus.textContent;
  }

  function onAdmitted(data) {
    const title = Array.from(String(data.title || '')).slice(0, kMaxTitleChars).join('');
    view.title.textContent = title;
    document.title = title ? title + ' - 加入共享' : '加入共享';
    if (rejoining) {
      rejoining = false;
      rejoinStartedAt = -1;
      refusedSince = -1;
    } else {
      shareKey = typeof data.key === 'string' ? data.key : '';
      view.joinStatus.textContent = '';
      show('watch');
      view.loading.hidden = false;
      startWatching();
    }
    admitted = true;
    setPhase('playing');
    clearInterval(listTimer);
    listTimer = setInterval(() => send(kUserList, ''), kUserListPeriodMs);
    startPlay();
  }

  // ---- playing ----

  async function startPlay() {
    const previous = connection;
    let pc;
    try {
      pc = new RTCPeerConnection({});
    } catch (error) {
      return endSession(Words.noWebRtc);
    }
    connection = pc;
    stats.plays += 1;
    pc.addTransceiver('video', {direction: 'recvonly'});
    pc.addTransceiver('audio', {direction: 'recvonly'});
    pc.ontrack = (event) => {
      if (connection !== pc) return;
      const stream = event.streams[0] || new MediaStream([event.track]);
      if (view.video.srcObject !== stream) {
        view.video.srcObject = stream;
        playWithSound();
      }
    };
    const gathered = new Promise((resolve) => {
      pc.onicegatheringstatechange = () => {
        if (pc.iceGatheringState === 'complete') resolve();
      };
      setTimeout(resolve, 3000);
    });
    try {
      await pc.setLocalDescription(await pc.createOffer());
      if (pc.iceGatheringState !== 'complete') await gathered;
    } catch (error) {
      return;
    }
    if (connection !== pc) return pc.close();
    awaitingAnswer = true;
    send(kSdp, JSON.stringify({type: 'offer', sdp: pc.localDescription.sdp}));
    // The old play goes on until the new one is asked for: it may still recover.
    if (previous && previous !== pc) previous.close();
  }

  function onAnswer(sdp) {
    if (!connection || !awaitingAnswer || typeof sdp !== 'string') return;
    awaitingAnswer = false;
    if (phase === 'replaying') setPhase('playing');
    // A relay that could not take H.264 from this browser answers its video refused.
    const video = /\r?\nm=video (\d+)[^\r\n]*/.exec(sdp);
    if (video && (video[1] === '0' || !/a=rtpmap:\d+ H264\//i.test(sdp))) {
      return endSession(Words.noH264);
    }
    connection.setRemoteDescription({type: 'answer', sdp: sdp}).catch(() => {});
  }

  function playWithSound() {
    view.video.muted = false;
    view.video.play().then(() => {
      view.sound.hidden = true;
    }).catch(() => {
      // The browser wants a tap before it plays sound: the picture plays muted meanwhile.
      view.video.muted = true;
      view.video.play().catch(() => {});
      view.sound.hidden = false;
    });
  }

  // Pictures are counted as the video element counts those it has shown (its playback
  // quality: the pictures it took, less those it passed over for a newer one), read by
  // the watchdog. A callback for every picture (requestVideoFrameCallback) would make the
  // browser run the page's whole rendering once a picture, a noticeable part of what a
  // phone or a school PC spends on the page; the callback is asked for only while the
  // switch notice waits for a picture that came after the host's word, since only it
  // tells when each picture's data came.
  let countedShown = 0;
  let countedTaken = 0;
  let switchFrameWatch = false;

  // The element's counts: the pictures it took (never fewer, for one stream), and those
  // it passed over for a newer one; null where it does not say.
  function playbackQuality() {
    const video = view.video;
    if (typeof video.getVideoPlaybackQuality !== 'function') return null;
    const quality = video.getVideoPlaybackQuality();
    return {taken: quality.totalVideoFrames || 0, passedOver: quality.droppedVideoFrames || 0};
  }

  // n pictures shown since the last look; receivedAt: when the newest one's data came
  // (undefined where the browser does not say).
  function onPictures(n, receivedAt) {
    stats.pictures += n;
    lastPictureAt = now();
    sawPicture = true;
    if (!view.loading.hidden) view.loading.hidden = true;
    // Pictures of the old source still waiting in the browser's playout queue are shown
    // after the host's word that the new one streams: only a picture that came after
    // that word ends the notice.
    if (switchEndsAtPicture && !(typeof receivedAt === 'number' && receivedAt < switchStreamingAt)) {
      setSwitching(false);
    }
  }

  function watchSwitchPictures() {
    if (switchFrameWatch || typeof view.video.requestVideoFrameCallback !== 'function') return;
    switchFrameWatch = true;
    const frame = (when, metadata) => {
      if (!switchEndsAtPicture || phase === 'ended') {
        switchFrameWatch = false;
        return;
      }
      const receivedAt = metadata ? metadata.receiveTime : undefined;
      if (!(typeof receivedAt === 'number' && receivedAt < switchStreamingAt)) setSwitching(false);
      if (switchEndsAtPicture) view.video.requestVideoFrameCallback(frame);
      else switchFrameWatch = false;
    };
    view.video.requestVideoFrameCallback(frame);
  }

  // Where the element does not count: the decoder's count of the playing connection.
  let decodedBy = null;
  let decoded = 0;
  async function countDecoded() {
    const pc = connection;
    if (!pc) return;
    const report = await pc.getStats();
    if (pc !== decodedBy) {
      decodedBy = pc;
      decoded = 0;
    }
    report.forEach((entry) => {
      if (entry.type !== 'inbound-rtp' || entry.kind !== 'video') return;
      const total = entry.framesDecoded || 0;
      if (total > decoded) {
        onPictures(total - decoded);
        decoded = total;
      }
    });
  }

  function countPictures() {
    const quality = playbackQuality();
    if (!quality) {
      countDecoded().catch(() => {});
      return;
    }
    // A new stream is a new player, counting from nothing.
    if (quality.taken < countedTaken) countedShown = 0;
    countedTaken = quality.taken;
    // A picture counted as taken may be passed over later, so what is shown so far can
    // look smaller for a moment: only what passes the most counted is new.
    const shown = Math.max(0, quality.taken - quality.passedOver);
    if (shown > countedShown) {
      const n = shown - countedShown;
      countedShown = shown;
      // With the per-picture callback watching, it alone tells which picture ends the notice.
      onPictures(n, switchFrameWatch ? -Infinity : undefined);
    }
  }

  function startWatching() {
    if (frameWatchStarted) return;
    frameWatchStarted = true;
    countedShown = 0;
    countedTaken = 0;
    clearInterval(watchdogTimer);
    watchdogTimer = setInterval(watchdog, kWatchdogMs);
  }

  function watchdog() {
    if (phase === 'ended' || phase === 'joining' || phase === 'idle') return;
    countPictures();
    const t = now();
    if (sawPicture && lastPictureAt > 0 && t - lastPictureAt < kWatchdogMs * 2) {
      if (phase === 'replaying') setPhase('playing');
      if (interruptedSince >= 0 && phase === 'playing') clearInterrupted();
    }
    updateInterruptedText();
    if (phase === 'rejoining') return;
    if (phase === 'replaying') {
      if (t - replayAskedAt >= kPlayAnswerWaitMs) beginRejoin();
      return;
    }
    const silent = t - (lastPictureAt || socketOpenedAt);
    const state = connection ? connection.connectionState : 'new';
    const failed = state === 'failed' || state === 'closed';
    if (interruptedSince < 0 && (sawPicture || failed) && silent > kStallMs) markInterrupted(lastPictureAt || t);
    if (t < earliestReplayAt) return;
    if (silent >= kReplayAfterMs || (failed && silent >= kStallMs)) replay();
  }

  function markInterrupted(since) {
    if (interruptedSince >= 0) return;
    interruptedSince = since;
    stats.interrupted = true;
    view.interrupted.hidden = false;
    updateInterruptedText();
  }

  function clearInterrupted() {
    interruptedSince = -1;
    stats.interrupted = false;
    view.interrupted.hidden = true;
  }

  function updateInterruptedText() {
    if (interruptedSince < 0) return;
    const seconds = Math.floor((now() - interruptedSince) / 1000);
    const two = (n) => String(n).padStart(2, '0');
    const elapsed = seconds >= 3600 ? Math.floor(seconds / 3600) + ':' + two(Math.floor(seconds / 60) % 60) + ':' +
                                          two(seconds % 60)
                                    : two(Math.floor(seconds / 60)) + ':' + two(seconds % 60);
    view.interrupted.textContent = Words.interrupted + '\n' + elapsed;
  }

  function replay() {
    const t = now();
    earliestReplayAt = t + kReplayAgainMs;
    if (!socket || socket.readyState !== WebSocket.OPEN) return beginRejoin();
    setPhase('replaying');
    replayAskedAt = t;
    rejoining = false;
    requestPlayAddress();
  }

  // ---- joining again by itself ----

  function onSocketLost(code) {
    if (code === kCloseRemoved) return endSession(Words.removed);
    if (code === kCloseEnded) return endSession(Words.ended);
    if (code === kCloseTooBig) return endSession(Words.unreachable);
    beginRejoin();
  }

  function beginRejoin() {
    if (!shareKey) return endSession(Words.ended);
    dropSocket();
    clearInterval(listTimer);
    setPhase('rejoining');
    rejoining = true;
    const t = now();
    if (rejoinStartedAt < 0) rejoinStartedAt = t;
    markInterrupted(sawPicture ? lastPictureAt : t);
    scheduleRejoin();
  }

  function scheduleRejoin() {
    const wait = lastAttemptAt < 0 ? 0 : Math.max(0, Math.min(kRejoinAttemptMs, lastAttemptAt + kRejoinAttemptMs - now()));
    setTimeout(() => {
      if (phase !== 'rejoining') return;
      lastAttemptAt = now();
      stats.joins += 1;
      openSocket(kRejoinAttemptMs, onRejoinFailed);
    }, wait);
  }

  function onRejoinFailed(failure) {
    if (phase !== 'rejoining') return;
    const t = now();
    if (failure.answered) {
      if (failure.code === kCloseRemoved) return endSession(Words.removed);
      if (failure.code === kCloseEnded) return endSession(Words.ended);
      if (failure.code === kCloseLocked || failure.code === kCloseNameMissing) {
        return endSession(refusalText(failure.code) || Words.unreachable);
      }
    }
    if (failure.refused) {
      // The host is there and its share's port has refused for longer than a share ever
      // does: the share has ended, its close lost with the link, and it is told so.
      if (refusedSince < 0) refusedSince = t;
      if (t - refusedSince >= kGoneAfterRefusedMs) return endSession(Words.ended);
    } else {
      refusedSince = -1;
    }
    const trying = t - rejoinStartedAt;
    if (failure.answered && trying >= kRefusedPatienceMs) {
      return endSession(refusalText(failure.code) || Words.unreachable);
    }
    if (!failure.answered && !failure.refused && trying >= kUnreachedPatienceMs) return endSession(Words.unreachable);
    scheduleRejoin();
  }

  // Whether the host that answered a new join is the share this page joined: the key it
  // names must be the one it named at the first join, and its signature of this join's
  // fresh challenge must be that key's (a restarted share, another PC at the address or
  // a member that learned the key cannot make one).
  function isSameShare(data) {
    if (typeof data.key !== 'string' || data.key !== shareKey) {
      stats.refusedBy = 'key';
      return false;
    }
    const context = new TextEncoder().encode(kShareContext);
    const message = new Uint8Array(context.length + challenge.length);
    message.set(context);
    message.set(challenge, context.length);
    let proof = new Uint8Array(0);
    try {
      if (typeof data.proof === 'string') proof = Names.bytesFromBase64(data.proof);
    } catch (error) { /* not Base64: no proof */ }
    const valid = window.QJVerify.verify(Names.bytesFromBase64(shareKey), message, proof);
    if (!valid) stats.refusedBy = 'proof';
    return valid;
  }

  // ---- the host's messages ----

  const heldMessages = [];

  function onText(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (error) {
      return;
    }
    if (!message || typeof message !== 'object') return;
    let data = message.data;
    if (typeof data === 'string' && data !== '') {
      try {
        data = JSON.parse(data);
      } catch (error) {
        return;
      }
    }
    if (message.type === kPlayAddress) return onPlayAddress(data || {});
    if (!admitted || phase === 'rejoining') {
      // A host that has not proven the share yet is not listened to.
      if (message.type !== kSdp && heldMessages.length < 64) heldMessages.push(text);
      return;
    }
    handle(message.type, data);
  }

  function onPlayAddress(data) {
    if (typeof data !== 'object' || data === null) return;
    if (phase === 'replaying') {
      // The answer to a new play over the same socket: the socket lives, and the play
      // is made anew; its answer has as long again.
      replayAskedAt = now();
      startPlay();
      return;
    }
    if (admitted && phase !== 'rejoining') return;
    if (phase === 'rejoining') {
      if (!challenge || !isSameShare(data)) {
        heldMessages.length = 0;
        return endSession(Words.ended);
      }
    }
    onAdmitted(data);
    const held = heldMessages.splice(0);
    for (const text of held) onText(text);
  }

  // The host changes what it shares: the last picture stays under a word until the
  // new source's first picture shows.
  let switchTimer = 0;
  let switchEndsAtPicture = false;
  let switchStreamingAt = 0;  // performance.now() when the host said the new source streams
  function setSwitching(shown, limitMs) {
    clearTimeout(switchTimer);
    switchEndsAtPicture = false;
    view.switching.hidden = !shown;
    if (shown) switchTimer = setTimeout(() => setSwitching(false), limitMs);
  }

  function handle(type, data) {
    switch (type) {
      case kSourceChange:
        if (data && data.changing === true) setSwitching(true, kSwitchNoticeLimitMs);
        else if (!view.switching.hidden) {
          setSwitching(true, kSwitchPictureWaitMs);
          switchEndsAtPicture = true;
          switchStreamingAt = now();
          watchSwitchPictures();
        }
        return;
      case kSdp:
        if (data && data.type === 'answer') onAnswer(data.sdp);
        return;
      case kChoiceQuestion:
        if (data && (data.type === 1 || data.type === 2 || data.type === 3) && typeof data.id === 'string' &&
            data.id.length <= 32) {
          // The question's text is optional: a host that predates it sends none.
          showQuestion(data.type, data.id, typeof data.title === 'string' ? Array.from(data.title.trim()).slice(0, 200).join('') : '');
        }
        return;
      case kQuestionEnd:
        if (data && typeof data.id === 'string') endQuestion(data.id);
        return;
      case kFile:
        if (data) offerFile(data);
        return;
      default:
        return;
    }
  }

  // ---- questions ----

  let question = null;  // {type, id, answer}

  function showQuestion(type, id, asked) {
    question = {type: type, id: id, answer: ''};
    view.choices.textContent = '';
    view.questionHint.textContent = '';
    view.questionText.value = '';
    view.questionText.hidden = type !== 3;
    const titles = {1: '请判断对错', 2: '请选择一个选项', 3: '请填写答案'};
    view.questionTitle.textContent = titles[type];
    // Plain text: the host's words are never read as markup.
    view.questionAsked.textContent = asked;
    view.questionAsked.hidden = !asked;
    const options = type === 1 ? ['正确', '错误'] : type === 2 ? ['A', 'B', 'C', 'D'] : [];
    for (const option of options) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'choice';
      button.textContent = option;
      button.setAttribute('aria-pressed', 'false');
      button.addEventListener('click', () => {
        question.answer = option;
        for (const other of view.choices.children) other.setAttribute('aria-pressed', String(other === button));
      });
      view.choices.appendChild(button);
    }
    view.question.hidden = false;
    if (type === 3) view.questionText.focus();
  }

  function submitAnswer() {
    if (!question) return;
    const answer = question.type === 3 ? view.questionText.value.trim() : question.answer;
    if (!answer) {
      view.questionHint.textContent = question.type === 3 ? Words.enterAnswer : Words.chooseOne;
      return;
    }
    send(kChoiceQuestion, JSON.stringify({id: question.id, answer: answer, type: question.type}));
    question = null;
    view.question.hidden = true;
    toast(Words.submitted);
  }

  function endQuestion(id) {
    if (!question || question.id !== id) return;
    question = null;
    view.question.hidden = true;
    toast(Words.questionEnded);
  }

  let toastTimer = 0;
  function toast(text) {
    view.toast.textContent = text;
    view.toast.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      view.toast.hidden = true;
    }, 2500);
  }

  // ---- files ----

  function offerFile(data) {
    const port = Number(data.port);
    const id = String(data.id || '');
    if (!Number.isInteger(port) || port < 1 || port > 65535 || !/^[A-Za-z0-9_-]{1,64}$/.test(id)) return;
    if (view.fileList.children.length >= kMaxFiles) view.fileList.lastElementChild.remove();
    const fileName = Names.safeFileName(String(data.name || ''));
    const item = document.createElement('li');
    const label = document.createElement('span');
    label.className = 'file-name';
    label.textContent = fileName;
    const size = document.createElement('span');
    size.className = 'file-size';
    size.textContent = typeof data.size === 'number' ? Names.formatSize(data.size) : '';
    // Saved only when the pupil chooses to, under the name shown.
    const link = document.createElement('a');
    link.className = 'download';
    link.textContent = '下载';
    link.href = 'http://' + location.hostname + ':' + port + '/download/' + encodeURIComponent(id) + '?name=' +
                encodeURIComponent(fileName);
    link.setAttribute('download', fileName);
    link.rel = 'noopener noreferrer';
    item.append(label, size, link);
    view.fileList.prepend(item);
    stats.files += 1;
    view.filesButton.hidden = false;
    view.files.hidden = false;
  }

  // ---- the end ----

  function endSession(text) {
    if (phase === 'ended') return;
    setPhase('ended');
    stats.endText = text;
    dropSocket();
    clearInterval(listTimer);
    clearInterval(watchdogTimer);
    if (connection) connection.close();
    connection = null;
    view.video.srcObject = null;
    admitted = false;
    rejoining = false;
    frameWatchStarted = false;
    clearInterrupted();
    view.endText.textContent = text;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    show('end');
  }

  // ---- the page's controls ----

  function toggleFullScreen() {
    const target = view.watch;
    if (document.fullscreenElement || document.webkitFullscreenElement) {
      (document.exitFullscreen || document.webkitExitFullscreen).call(document);
      return;
    }
    if (target.requestFullscreen) {
      target.requestFullscreen().then(() => {
        if (screen.orientation && screen.orientation.lock) screen.orientation.lock('landscape').catch(() => {});
      }).catch(() => {});
    } else if (target.webkitRequestFullscreen) {
      target.webkitRequestFullscreen();
    } else if (view.video.webkitEnterFullscreen) {
      view.video.webkitEnterFullscreen();
    }
  }

  function updateFullScreenButton() {
    const full = Boolean(document.fullscreenElement || document.webkitFullscreenElement);
    view.fullscreen.textContent = full ? '退出全屏' : '全屏';
  }

  let idleTimer = 0;
  function wakeBar() {
    view.bar.classList.remove('idle');
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => view.bar.classList.add('idle'), 4000);
  }

  view.form.addEventListener('submit', (event) => {
    event.preventDefault();
    startJoin();
  });
  view.sound.addEventListener('click', () => {
    view.video.muted = false;
    view.video.play().then(() => {
      view.sound.hidden = true;
    }).catch(() => {});
  });
  view.fullscreen.addEventListener('click', toggleFullScreen);
  document.addEventListener('fullscreenchange', updateFullScreenButton);
  document.addEventListener('webkitfullscreenchange', updateFullScreenButton);
  view.filesButton.addEventListener('click', () => {
    view.files.hidden = !view.files.hidden;
  });
  view.filesClose.addEventListener('click', () => {
    view.files.hidden = true;
  });
  view.questionSubmit.addEventListener('click', submitAnswer);
  view.questionText.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') submitAnswer();
  });
  view.questionClose.addEventListener('click', () => {
    question = null;
    view.question.hidden = true;
  });
  view.again.addEventListener('click', () => {
    view.joinButton.disabled = false;
    view.joinStatus.textContent = '';
    view.fileList.textContent = '';
    view.filesButton.hidden = true;
    view.files.hidden = true;
    view.question.hidden = true;
    sawPicture = false;
    lastPictureAt = 0;
    setPhase('idle');
    show('join');
  });
  view.watch.addEventListener('pointermove', wakeBar);
  view.watch.addEventListener('pointerdown', wakeBar);

  view.name.value = recall('qj.name');
  const unsupported = canPlayH264();
  if (unsupported) {
    view.joinStatus.textContent = Words[unsupported];
    view.joinButton.disabled = true;
    stats.endText = Words[unsupported];
  }
  show('join');
  wakeBar();
})();
