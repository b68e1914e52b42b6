import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../support/dom.js';

// The names each module offers to the rest of the page, the gallery and the tests. A name whose
// code moved to another module stays importable from the module that offered it first.
const NAMES = {
  'platform/native.js': ['createPlatform'],
  'ds/gallery.js': ['openGallery'],
  'ds/groups.js': ['GROUPS'],
  'ds/sample.js': ['MORE', 'CREDITS'],
  'widgets/shell.js': ['SECTIONS', 'MORE', 'CREDITS', 'setupShell', 'trayState'],
  'widgets/ui.js': ['$', 'notice', 'guard', 'duration', 'element'],
  'ui/dom.js': ['uid', 'h', 'arrowKeys'],
  'widgets/theme.js': ['applyTheme'],
  'widgets/effects.js': ['reducedMotion', 'toast', 'confetti', 'replay'],
  'core/transitions.js': ['throttleByKey', 'createToaster', 'snapshot', 'transitions'],
  'ui/icons.js': ['icon'],
  'ui/button.js': ['button'],
  'ui/icon-button.js': ['iconButton'],
  'ui/field.js': ['field'],
  'ui/text-field.js': ['textField'],
  'ui/text-area.js': ['textArea'],
  'ui/select.js': ['select'],
  'ui/switch.js': ['toggle'],
  'ui/segmented.js': ['segmented'],
  'ui/tabs.js': ['tabs'],
  'ui/table.js': ['table'],
  'ui/menu.js': ['menu'],
  'ui/modal.js': ['confirmModal'],
  'ui/drawer.js': ['drawer'],
  'ui/toast.js': ['toast', 'showToast'],
  'ui/banner.js': ['banner'],
  'ui/empty.js': ['empty'],
  'ui/skeleton.js': ['skeleton'],
  'ui/status-pill.js': ['STATUSES', 'statusPill'],
  'ui/progress.js': ['progress'],
  'ui/meter.js': ['usageMeter', 'vuMeter'],
  'ui/sparkline.js': ['sparkline'],
  'ui/card.js': ['card'],
  'ui/header.js': ['header'],
  'ui/sidebar.js': ['sidebar'],
  'ui/tray.js': ['tray'],
  'ui/thumbnail.js': ['thumbnail'],
  'ui/player.js': ['player', 'clock'],
  'ui/trimmer.js': ['trimmer'],
  'ui/file-drop.js': ['fileDrop'],
  'ui/date-time.js': ['dateTime'],
  'ui/tag-chips.js': ['tagInput', 'chipToggle', 'choiceChips'],
  'ui/video-list.js': ['videoList'],
  'core/api.js': [
    'MESSAGES', 'ApiError', 'toApiError', 'isOffline', 'isRetryable', 'sleep', 'withRetries',
    'createApi', 'contentType', 'panelUrl', 'galleriesUrl',
  ],
  'core/vault.js': ['sessionAccount', 'createVault'],
  'core/studio.js': [
    'Studio', 'ACTIVE', 'EDITABLE', 'WRITER_ROLES', 'DEFAULT_SETTINGS', 'FLAGS', 'baseName', 'remoteId',
    'toMs', 'withFeatures',
  ],
  'screens/settings-view.js': ['THEMES', 'ENCODERS', 'setupSettings'],
  'screens/login-view.js': ['RESEND_SEC', 'setupLogin'],
  'core/media.js': [
    'PROBE_ARGS', 'parseProbe', 'encoderCandidates', 'encoderTestArgs', 'isHardwareEncoder', 'encoderArgs',
    'renditionArgs', 'posterArgs', 'thumbsPlan', 'thumbsArgs', 'previewArgs', 'parseProgressTime',
    'parseProgressSpeed',
  ],
  'core/convert.js': ['runTool', 'probeFile', 'pickEncoder', 'convert', 'collectFiles'],
  'core/ladder.js': [
    'SEGMENT_SEC', 'GOP_SEC', 'AUDIO_BITRATE', 'MAX_DURATION_SEC', 'MAX_BANDWIDTH', 'MAX_FILE_BYTES', 'RUNGS',
    'fitBox', 'buildLadder', 'outputFps',
  ],
  'core/hls.js': [
    'formatBytes', 'isAllowedPath', 'parseMediaPlaylist', 'measureBandwidth', 'codecString', 'buildMaster',
    'buildThumbsVtt', 'validateFiles', 'uploadOrder',
  ],
  'core/trim.js': [
    'MIN_CLIP_SEC', 'normalizeTrim', 'clipDuration', 'clipProbe', 'trimArgs', 'withTrim', 'timeLabel', 'stripTimes',
  ],
  'screens/uploads/media-editor.js': ['createMediaEditor'],
  'screens/uploads/queue-view.js': ['setupQueue'],
  'core/upload.js': ['upload', 'finalize', 'rejected'],
  'core/encryption.js': [
    'parseEncryption', 'addKeyTag', 'segmentSequences', 'encryptedSize', 'encryptSegment', 'protectFiles',
  ],
  'core/original.js': [
    'MAX_ORIGINAL_BYTES', 'originalContentType', 'remainingBytes', 'originalSentBytes', 'uploadOriginal',
    'restartOriginal',
  ],
  'core/stages.js': [
    'stages', 'headline', 'queuedText', 'qualityRows', 'encoderTag', 'humanError', 'shortEta', 'clock', 'times',
    'megabytesPerSecond', 'encoderLabel', 'STAGE_TITLES', 'QUALITY_USE', 'OFFLINE_MESSAGE',
  ],
  'core/overall.js': ['STAGE_WEIGHTS', 'originalWeight', 'expectedOutputBytes', 'overall', 'queueOverall'],
  'core/vtt.js': [
    'MAX_VTT_BYTES', 'SUBTITLES_PATH', 'parseTime', 'formatTime', 'parseVtt', 'serializeVtt', 'checkVtt',
    'layoutCues',
  ],
  'core/speech.js': ['MODEL', 'wavArgs', 'speechHint', 'transcribe'],
  'screens/subtitles-view.js': ['createSubtitles'],
  'core/watch.js': ['Folders', 'STABLE_MS', 'MAX_HANDLED', 'fileKey', 'createStability'],
  'screens/automation-view.js': ['setupAutomation', 'templateOptions'],
  'core/details.js': [
    'MAX_TITLE', 'MAX_DESCRIPTION', 'MAX_TAGS', 'MAX_TAG_LENGTH', 'cleanTag', 'addTags', 'tagNames',
  ],
  'screens/uploads/details-panel.js': ['createDetailsPanel'],
  'widgets/tag-input.js': ['createTagInput'],
  'core/templates.js': [
    'baseTitle', 'fillTitle', 'nextOccurrence', 'templatePayload', 'templateFields', 'MAX_TEMPLATE_NAME', 'WEEKDAYS',
  ],
  'core/schedule.js': [
    'DEFAULT_ZONE', 'zoneParts', 'zoneInstant', 'zoneName', 'toLocalInput', 'scheduleIso', 'suggestedTime',
    'dayOption', 'dayChoices', 'scheduleLabel',
  ],
  'widgets/time-select.js': ['createTimeSelect'],
  'widgets/publish-control.js': ['createPublishControl'],
  'widgets/gallery-picker.js': ['createGalleryPicker'],
  'core/library.js': [
    'createLibrary', 'posterImageArgs', 'statusOf', 'videoRow', 'shareData', 'MAX_POSTER_BYTES', 'TOPUPS',
    'usageSummary', 'usageDetails', 'panelLinks', 'topupLabel',
  ],
  'screens/library/video-rows.js': ['statusOf', 'videoRow'],
  'screens/library/library-view.js': ['setupLibrary'],
  'screens/library/video-drawer.js': ['createVideoDrawer'],
  'screens/library/share-panel.js': ['createSharePanel'],
  'core/stats.js': ['statsSummary', 'dayLabel'],
  'widgets/stats-panel.js': ['createStatsPanel'],
  'screens/stats-view.js': ['statsContent', 'loadReport', 'setupStats'],
  'screens/home-view.js': ['LAST', 'NEXT', 'setupHome'],
  'screens/usage-view.js': [
    'SUBSCRIPTION_TONES', 'LIVE', 'usageBlock', 'bandwidthMeter', 'packMeters', 'creditsContent', 'liveContent',
    'setupUsage', 'setupCredits', 'setupLive',
  ],
};

// A name offered by two modules is one and the same thing in both.
const SAME = [
  ['core/details.js', 'core/job-fields.js', ['MAX_TITLE', 'MAX_DESCRIPTION', 'MAX_TAGS', 'MAX_TAG_LENGTH', 'cleanTag', 'addTags']],
  ['widgets/ui.js', 'core/clock-text.js', ['duration']],
  ['core/studio.js', 'core/job-fields.js', ['ACTIVE', 'EDITABLE', 'remoteId']],
  ['screens/automation-view.js', 'widgets/template-options.js', ['templateOptions']],
  ['ds/sample.js', 'widgets/shell.js', ['MORE', 'CREDITS']],
];

const load = (path) => import(new URL(`../../src/${path}`, import.meta.url));

let cleanup;
before(() => {
  // Modules that build elements only when called; a document is there in case one reads it at import.
  cleanup = installDom();
});
after(() => cleanup());

test('each module offers the names given to it', async () => {
  const missing = [];
  for (const [path, names] of Object.entries(NAMES)) {
    const module = await load(path);
    for (const name of names) if (module[name] === undefined) missing.push(`${path}: ${name}`);
  }
  assert.deepEqual(missing, []);
});

test('a name offered by two modules is the same in both', async () => {
  for (const [first, second, names] of SAME) {
    const [a, b] = [await load(first), await load(second)];
    for (const name of names) {
      assert.notEqual(a[name], undefined, `${first}: ${name}`);
      assert.equal(a[name], b[name], `${first} and ${second}: ${name}`);
    }
  }
});
