// Where this build's page reaches the release host and the lobby. Deployment settings: the build
// replaces these exact literals, so each stays on its own line and is written nowhere else.
export const MANIFEST_URL = 'https://releases.torva.invalid/manifest/torva-dev.json';
export const LOBBY_WS_URL = 'wss://lobby.torva.invalid/socket/websocket';
