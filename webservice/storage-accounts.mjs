// The storage layer's part for accounts: people, waiting sign-ups, e-mail
// codes, reset secrets, social sign-in grants, sessions and access tokens,
// and the avatar picture. Only hashes of codes, secrets and tokens reach
// these rows; making and checking them is accounts.mjs's business.

export class AccountRows {
  constructor(db) {
    this.db = db;
    const q = (sql) => db.prepare(sql);
    this.sql = {
      user: q('SELECT * FROM users WHERE id = ?'),
      userByEmail: q('SELECT * FROM users WHERE email = ?'),
      verifiedByEmail: q('SELECT 1 FROM users WHERE email = ? AND verified = 1'),
      addUser: q('INSERT INTO users (id, email, full_name, password_hash, verified, created_at) VALUES (?, ?, ?, ?, ?, ?)'),
      verifyUser: q('UPDATE users SET verified = 1 WHERE id = ?'),
      takeSignup: q('UPDATE users SET full_name = ?, password_hash = ?, verified = 1 WHERE id = ?'),
      profile: q('UPDATE users SET full_name = ?, biography = ? WHERE id = ?'),
      password: q('UPDATE users SET password_hash = ?, verified = 1 WHERE id = ?'),
      setAvatar: q('UPDATE users SET avatar_id = ? WHERE id = ?'),
      addAvatar: q("INSERT INTO images (id, project_id, user_id, kind, content_type, bytes, created_at) VALUES (?, NULL, ?, 'avatar', ?, ?, ?)"),
      deleteImage: q('DELETE FROM images WHERE id = ?'),

      signup: q('SELECT * FROM signups WHERE id = ?'),
      latestSignupHash: q('SELECT password_hash FROM signups WHERE email = ? ORDER BY created_at DESC LIMIT 1'),
      forgetSignups: q('DELETE FROM signups WHERE expires_at < ?'),
      addSignup: q("INSERT INTO signups (id, email, full_name, password_hash, code_hash, expires_at, created_at) VALUES (?, ?, ?, ?, '', 0, ?)"),
      signupCode: q('UPDATE signups SET code_hash = ?, expires_at = ?, attempts = 0 WHERE id = ?'),
      signupWrong: q('UPDATE signups SET attempts = attempts + 1 WHERE id = ?'),
      deleteSignup: q('DELETE FROM signups WHERE id = ?'),

      putCode: q(
        'INSERT INTO email_codes (user_id, purpose, code_hash, expires_at, attempts) VALUES (?, ?, ?, ?, 0) ' +
          'ON CONFLICT (user_id, purpose) DO UPDATE SET code_hash = excluded.code_hash, expires_at = excluded.expires_at, attempts = 0',
      ),
      code: q('SELECT * FROM email_codes WHERE user_id = ? AND purpose = ?'),
      codeWrong: q('UPDATE email_codes SET attempts = attempts + 1 WHERE user_id = ? AND purpose = ?'),
      deleteCode: q('DELETE FROM email_codes WHERE user_id = ? AND purpose = ?'),

      putResetSecret: q('INSERT OR REPLACE INTO reset_secrets (user_id, secret_hash, expires_at) VALUES (?, ?, ?)'),
      resetSecret: q('SELECT * FROM reset_secrets WHERE user_id = ?'),
      deleteResetSecret: q('DELETE FROM reset_secrets WHERE user_id = ?'),

      addGrant: q('INSERT INTO social_grants (token_hash, provider, email, full_name, expires_at) VALUES (?, ?, ?, ?, ?)'),
      grant: q('SELECT * FROM social_grants WHERE token_hash = ?'),
      deleteGrant: q('DELETE FROM social_grants WHERE token_hash = ?'),

      addSession: q('INSERT INTO sessions (id, user_id, refresh_hash, refresh_expires_at, created_at) VALUES (?, ?, ?, ?, ?)'),
      sessionByRefresh: q('SELECT * FROM sessions WHERE refresh_hash = ? AND revoked = 0'),
      endSession: q('UPDATE sessions SET revoked = 1 WHERE id = ?'),
      endSessionsOf: q('UPDATE sessions SET revoked = 1 WHERE user_id = ?'),
      access: q(
        'SELECT a.user_id, a.session_id, a.expires_at FROM access_tokens a JOIN sessions s ON s.id = a.session_id ' +
          'WHERE a.token_hash = ? AND s.revoked = 0',
      ),
      addAccess: q('INSERT INTO access_tokens (token_hash, session_id, user_id, expires_at) VALUES (?, ?, ?, ?)'),
      purgeAccess: q('DELETE FROM access_tokens WHERE expires_at < ?'),
      expireAll: q('UPDATE access_tokens SET expires_at = ?'),
      expireOf: q('UPDATE access_tokens SET expires_at = ? WHERE user_id = ?'),
    };
  }

  user(id) {
    return this.sql.user.get(id);
  }

  userByEmail(email) {
    return this.sql.userByEmail.get(email);
  }

  isVerified(email) {
    return !!this.sql.verifiedByEmail.get(email);
  }

  /** Adds a person; `passwordHash` null for one who signs in through a provider. */
  addUser({ id, email, fullName, passwordHash, verified }) {
    this.sql.addUser.run(id, email, fullName, passwordHash, verified ? 1 : 0, Date.now());
  }

  markVerified(userId) {
    this.sql.verifyUser.run(userId);
  }

  setProfile(userId, fullName, biography) {
    this.sql.profile.run(fullName, biography, userId);
  }

  /** Replaces the person's picture (the old one's bytes go with it). */
  setAvatar(user, { id, type, bytes }) {
    this.db.transaction(() => {
      if (user.avatar_id) this.sql.deleteImage.run(user.avatar_id);
      this.sql.addAvatar.run(id, user.id, type, bytes, Date.now());
      this.sql.setAvatar.run(id, user.id);
    })();
  }

  removeAvatar(user) {
    if (!user.avatar_id) return;
    this.db.transaction(() => {
      this.sql.deleteImage.run(user.avatar_id);
      this.sql.setAvatar.run(null, user.id);
    })();
  }

  signup(id) {
    return this.sql.signup.get(id);
  }

  /** The password hash of the latest sign-up waiting for this address, or undefined. */
  latestSignupHash(email) {
    return this.sql.latestSignupHash.get(email)?.password_hash;
  }

  /** Forgets sign-ups whose code expired before `before`, then adds a new one (its code comes with setSignupCode). */
  addSignup({ id, email, fullName, passwordHash }, before) {
    this.sql.forgetSignups.run(before);
    this.sql.addSignup.run(id, email, fullName, passwordHash, Date.now());
  }

  setSignupCode(signupId, codeHash, expiresAt) {
    this.sql.signupCode.run(codeHash, expiresAt, signupId);
  }

  countSignupWrong(signupId) {
    this.sql.signupWrong.run(signupId);
  }

  /** The account the sign-up's code verified: the address's existing row takes the sign-up's name and password, else a new one. Answers its id. */
  completeSignup(signup) {
    return this.db.transaction(() => {
      const old = this.sql.userByEmail.get(signup.email);
      if (old) this.sql.takeSignup.run(signup.full_name, signup.password_hash, old.id);
      else this.sql.addUser.run(signup.id, signup.email, signup.full_name, signup.password_hash, 1, Date.now());
      // Other sign-ups for this address stay until they expire, answering that the address is taken.
      this.sql.deleteSignup.run(signup.id);
      return old ? old.id : signup.id;
    })();
  }

  putCode(userId, purpose, codeHash, expiresAt) {
    this.sql.putCode.run(userId, purpose, codeHash, expiresAt);
  }

  code(userId, purpose) {
    return this.sql.code.get(userId, purpose);
  }

  countCodeWrong(userId, purpose) {
    this.sql.codeWrong.run(userId, purpose);
  }

  deleteCode(userId, purpose) {
    this.sql.deleteCode.run(userId, purpose);
  }

  putResetSecret(userId, secretHash, expiresAt) {
    this.sql.putResetSecret.run(userId, secretHash, expiresAt);
  }

  resetSecret(userId) {
    return this.sql.resetSecret.get(userId);
  }

  /** Sets a new password, uses the reset secret up and ends every session of the person. */
  resetPassword(userId, passwordHash) {
    this.db.transaction(() => {
      this.sql.password.run(passwordHash, userId);
      this.sql.deleteResetSecret.run(userId);
      this.sql.endSessionsOf.run(userId);
    })();
  }

  addGrant(tokenHash, provider, email, fullName, expiresAt) {
    this.sql.addGrant.run(tokenHash, provider, email, fullName, expiresAt);
  }

  grant(tokenHash) {
    return this.sql.grant.get(tokenHash);
  }

  deleteGrant(tokenHash) {
    this.sql.deleteGrant.run(tokenHash);
  }

  addSession(id, userId, refreshHash, refreshExpiresAt) {
    this.sql.addSession.run(id, userId, refreshHash, refreshExpiresAt, Date.now());
  }

  /** The live session with this refresh token hash, or undefined. */
  sessionByRefresh(refreshHash) {
    return this.sql.sessionByRefresh.get(refreshHash);
  }

  endSession(sessionId) {
    this.sql.endSession.run(sessionId);
  }

  /** {user_id, session_id, expires_at} of an access token hash whose session is live, or undefined. */
  access(tokenHash) {
    return this.sql.access.get(tokenHash);
  }

  /** Adds an access token, first forgetting those expired before `purgeBefore`. */
  addAccess(tokenHash, sessionId, userId, expiresAt, purgeBefore) {
    this.sql.purgeAccess.run(purgeBefore);
    this.sql.addAccess.run(tokenHash, sessionId, userId, expiresAt);
  }

  /** Sets every access token's (or one person's) expiry; answers how many. */
  expireAccess(at, userId) {
    return userId ? this.sql.expireOf.run(at, userId).changes : this.sql.expireAll.run(at).changes;
  }
}
