// A release the launcher would refuse: one message per problem, all of them at once, so a studio
// fixes its command line in one go.
export class ReleaseError extends Error {
  constructor(problems) {
    const list = Array.isArray(problems) ? problems : [problems];
    super(list.join('\n'));
    this.name = 'ReleaseError';
    this.problems = list;
  }
}

// A command line the tool cannot read at all (exit status 2).
export class UsageError extends Error {
  constructor(message) {
    super(message);
    this.name = 'UsageError';
  }
}
